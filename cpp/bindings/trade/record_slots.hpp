#pragma once
// Writing one field of a native record by position, as the order codec and
// the order session do with the records they make themselves.
#include <cstddef>

#include <nanobind/nanobind.h>

#include "support/native_record.hpp"

namespace korvane::bind::trade {

// A value that can hold no other object needs no cycle collection.
inline bool is_plain_value(PyObject* value) {
    return PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) || value == Py_None ||
           PyBool_Check(value);
}

inline void set_slot(native::Record* record, std::size_t index, nanobind::handle value) {
    Py_INCREF(value.ptr());
    Py_XSETREF(native::cache_of(record)[index], value.ptr());
    if (!is_plain_value(value.ptr())) native::track(record);
}

}  // namespace korvane::bind::trade
