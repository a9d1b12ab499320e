#pragma once
// The item arrays of tuples and lists, as the interpreter's own macros reach
// them: a record is made from a call's arguments and a kept list's items
// replaced without a call per item.
#include <Python.h>

namespace korvane::bind::cpython {

// The items of `tuple`, in order.
inline PyObject* const* tuple_items(PyObject* tuple) { return &PyTuple_GET_ITEM(tuple, 0); }

// Where `list` holds its item `k`, which the caller may replace (it owns
// the reference it puts there).
inline PyObject*& list_item(PyObject* list, Py_ssize_t k) { return reinterpret_cast<PyListObject*>(list)->ob_item[k]; }

}  // namespace korvane::bind::cpython
