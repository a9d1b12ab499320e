#pragma once
// A class's own namespace, read without an attribute look-up (which would
// find a base's entry, or run a metaclass's code). Borrowed: the class holds
// it. Only for classes made by the library or by Python code (heap types);
// from 3.12 a static built-in type keeps none there.
#include <Python.h>

namespace korvane::bind::cpython {

inline PyObject* class_dict(PyTypeObject* type) { return type->tp_dict; }

}  // namespace korvane::bind::cpython
