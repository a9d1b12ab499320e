#pragma once
// One domestic package detail ("@"-separated field texts in wire order) into
// its native quote record: the field count is checked and every number read
// now, so a malformed package never becomes a record.
#include <string>
#include <string_view>

#include "homefeed/record.hpp"
#include "support/native_record.hpp"

namespace korvane::bind::home {

namespace homefeed = korvane::homefeed;

inline PyObject* refused(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// A new reference, or null with ValueError (or MemoryError) set.
inline PyObject* fill_record(native::Layout& layout, homefeed::Kind kind, std::string_view detail) {
    const homefeed::KindRow& row = homefeed::row_of(kind);
    std::size_t pairs = 0;
    std::string error;
    if (!homefeed::measure(row, detail, pairs, error)) return refused(error);
    native::Filler fill(layout, detail.size(), 2 * pairs);
    if (!fill) return nullptr;
    if (!homefeed::read_fields(row, detail, pairs, fill, error)) return refused(error);
    return fill.release();
}

}  // namespace korvane::bind::home
