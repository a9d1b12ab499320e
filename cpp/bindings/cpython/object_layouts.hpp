#pragma once
// The interpreter's objects where the library reaches past their public
// calls: a class's call slot, namespace, attribute look-up and members, the
// item arrays of tuples and lists, and a dict's version. Each says the
// versions it knows.
#include <cstdint>

#include <Python.h>

// The member types of a PyMemberDef by the names 3.12 made public; older
// interpreters have them only under the names structmember.h gives.
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_T_OBJECT_EX T_OBJECT_EX
#define Py_READONLY READONLY
#endif

namespace korvane::bind::cpython {

// What calling a class runs: the interpreter calls a class through its
// tp_vectorcall when set, as it does for its own built-in types. Set on a
// class made here right after it is made; a subclass does not inherit it and
// is called through type.__call__ as usual.
inline void set_class_call(PyTypeObject* type, vectorcallfunc call) { type->tp_vectorcall = call; }

// A class's own namespace, read without an attribute look-up (which would
// find a base's entry, or run a metaclass's code). Borrowed: the class holds
// it. Only for classes made by the library or by Python code (heap types);
// from 3.12 a static built-in type keeps none there.
inline PyObject* class_dict(PyTypeObject* type) { return type->tp_dict; }

// A class attribute found as the generic attribute store finds it (the
// class's namespace, then its bases', no metaclass code), and the member a
// member descriptor describes: `_PyType_Lookup` and the descriptor's
// `d_member`, both outside the limited API.

// Borrowed; null when no class in the order has it (no error set).
inline PyObject* class_attribute(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

// The member `descriptor` describes; null when it is no member descriptor.
inline const PyMemberDef* described_member(PyObject* descriptor) {
    if (!descriptor || !Py_IS_TYPE(descriptor, &PyMemberDescr_Type)) return nullptr;
    return reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
}

// The item arrays of tuples and lists, as the interpreter's own macros reach
// them: a record is made from a call's arguments and a kept list's items
// replaced without a call per item.

// The items of `tuple`, in order.
inline PyObject* const* tuple_items(PyObject* tuple) { return &PyTuple_GET_ITEM(tuple, 0); }

// Where `list` holds its item `k`, which the caller may replace (it owns
// the reference it puts there).
inline PyObject*& list_item(PyObject* list, Py_ssize_t k) { return reinterpret_cast<PyListObject*>(list)->ob_item[k]; }

}  // namespace korvane::bind::cpython

// The interpreter's version of a dict: it moves with every store into the
// dict, and versions are never reused. A private field, deprecated since
// 3.12; interpreters from 3.14 on (and free-threaded builds) keep none, and
// KORVANE_DICT_VERSION is then left undefined: callers probe by name there.
#if PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define KORVANE_DICT_VERSION 1

namespace korvane::bind::cpython {

inline std::uint64_t dict_version(PyObject* dict) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

}  // namespace korvane::bind::cpython
#endif
