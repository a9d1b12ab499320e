#pragma once
// A name of a module's namespace read on every message (a record type, a
// frame builder), as Python code reads a global: the value found is reused
// while the namespace is unchanged, which the interpreter's version of the
// dict tells (it moves whenever any name is set, replaced or deleted), so
// the usual read costs no probe. Interpreters without that version (3.14 on,
// free-threaded builds) probe every time. Used with the GIL held, which
// guards the cache (the modules declare no free-threading support).
#include <cstdint>

#include <Python.h>

#include "cpython/object_layouts.hpp"

namespace korvane::bind {

class NamespaceName {
public:
    // The value `key` (an interned text) names in `dict` now, borrowed; null
    // when it names nothing, with a Python error set only if the probe failed.
    PyObject* find(PyObject* dict, PyObject* key) {
#ifdef KORVANE_DICT_VERSION
        const std::uint64_t version = cpython::dict_version(dict);
        if (dict == dict_ && version == version_) return value_;
        PyObject* value = PyDict_GetItemWithError(dict, key);
        if (value) {
            dict_ = dict;
            version_ = version;  // the dict holds the value until the version moves
            value_ = value;
        }
        return value;
#else
        return PyDict_GetItemWithError(dict, key);
#endif
    }

private:
#ifdef KORVANE_DICT_VERSION
    PyObject* dict_ = nullptr;
    std::uint64_t version_ = 0;
    PyObject* value_ = nullptr;
#endif
};

}  // namespace korvane::bind
