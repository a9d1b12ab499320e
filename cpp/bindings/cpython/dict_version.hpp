#pragma once
// The interpreter's version of a dict: it moves with every store into the
// dict, and versions are never reused. A private field, deprecated since
// 3.12; interpreters from 3.14 on (and free-threaded builds) keep none, and
// KORVANE_DICT_VERSION is then left undefined: callers probe by name there.
#include <cstdint>

#include <Python.h>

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
