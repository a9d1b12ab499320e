#pragma once
// Writing one field of a native record by position, as the order codec and
// the order session do with the records they make themselves.
#include <cstddef>

#include <nanobind/nanobind.h>

#include "records/native_record.hpp"
#include "records/released_later.hpp"

namespace korvane::bind::trade {

// A value that holds no other object (a text, number, flag or None). What
// the field held is released once the running operation is complete.
[[gnu::always_inline]] inline void set_plain_slot(native::Record* record, std::size_t index, nanobind::handle value) {
    PyObject*& slot = native::cache_of(record)[index];
    PyObject* const old = slot;
    slot = Py_NewRef(value.ptr());
    if (old) native::ReleasedAtEnd::replaced(old);
}

[[gnu::always_inline]] inline void set_slot(native::Record* record, std::size_t index, nanobind::handle value) {
    set_plain_slot(record, index, value);
    native::detail::track_if_needed(record, value.ptr());
}

}  // namespace korvane::bind::trade
