#pragma once
// The interpreter's version of a dict: it moves with every store into the
// dict, and versions are never reused. Interpreters from 3.14 on (and
// free-threaded builds) keep none; callers probe there instead.
#include <cstdint>

#include <Python.h>

#if PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define KORVANE_DICT_VERSION 1

namespace korvane::bind {

inline std::uint64_t dict_version(PyObject* dict) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

}  // namespace korvane::bind
#endif
