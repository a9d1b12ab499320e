#pragma once
// Common's readers as korvane.core.common made them, published on Common
// when that module is made, so a record module tells them from a
// replacement put on Common or in its own namespace at any time, before its
// first record too, and runs them directly.
#include <nanobind/nanobind.h>

namespace korvane::bind {

struct CommonReaders {
    PyTypeObject* type;  // Common; it and the readers are held by their module for the process
    PyObject* parse_number;
    PyObject* parse_float;
    PyObject* get_productid;
    PyObject* get_productkind;
};

inline constexpr const char* kCommonReadersCapsule = "korvane.common.CommonReaders.v2";

// The readers as made; all null (matching no reader found) while
// korvane.core.common's Common cannot be read. GIL held.
inline const CommonReaders& common_readers() {
    static const CommonReaders* known = nullptr;  // a raw pointer into korvane.core.common, kept for the process
    static const CommonReaders none{};
    if (known) return *known;
    // Reached from C calls, where no exception may pass: names by the C API.
    PyObject* module = PyImport_ImportModule("korvane.core.common");
    PyObject* common = module ? PyObject_GetAttrString(module, "Common") : nullptr;
    PyObject* capsule = common ? PyObject_GetAttrString(common, "__korvane_calls__") : nullptr;
    const auto* readers = capsule && PyCapsule_IsValid(capsule, kCommonReadersCapsule)
                              ? static_cast<const CommonReaders*>(PyCapsule_GetPointer(capsule, kCommonReadersCapsule))
                              : nullptr;
    Py_XDECREF(capsule);
    Py_XDECREF(common);
    Py_XDECREF(module);
    if (!readers) {
        PyErr_Clear();
        return none;
    }
    known = readers;
    return *readers;
}

}  // namespace korvane::bind
