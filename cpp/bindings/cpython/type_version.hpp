#pragma once
// A class's version tag: the interpreter gives a class a new one whenever
// it or a base changes, and 0 means it has none that is valid.
#include <Python.h>

namespace korvane::bind::cpython {

inline unsigned int type_version(PyTypeObject* type) {
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return type->tp_version_tag;
}

}  // namespace korvane::bind::cpython
