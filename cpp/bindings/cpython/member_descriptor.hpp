#pragma once
// A class attribute found as the generic attribute store finds it (the
// class's namespace, then its bases', no metaclass code), and the member a
// member descriptor describes: `_PyType_Lookup` and the descriptor's
// `d_member`, both outside the limited API.
#include <Python.h>

namespace korvane::bind::cpython {

// Borrowed; null when no class in the order has it (no error set).
inline PyObject* class_attribute(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

// The member `descriptor` describes; null when it is no member descriptor.
inline const PyMemberDef* described_member(PyObject* descriptor) {
    if (!descriptor || !Py_IS_TYPE(descriptor, &PyMemberDescr_Type)) return nullptr;
    return reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
}

}  // namespace korvane::bind::cpython
