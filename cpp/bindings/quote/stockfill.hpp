#pragma once
// One stock package's columns (after its code) into its native record. No
// columns at all (a reply that holds only its code) gives the empty record;
// fewer columns than the record has are refused; columns past the record's
// own are ignored. Every number column is read now.
#include <span>
#include <string>
#include <string_view>

#include "equityfeed/records.hpp"
#include "support/native_fill.hpp"

namespace korvane::bind::stock {

inline PyObject* refused(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// False with ValueError "<Record> needs <n> columns, got <m>" when `given` columns cannot make the record.
inline bool columns_fit(const equityfeed::RecordShape& shape, std::size_t given) {
    if (given == 0 || given >= shape.columns.size()) return true;
    refused(std::string(shape.record) + " needs " + std::to_string(shape.columns.size()) + " columns, got " +
            std::to_string(given));
    return false;
}

// "<Record>.<column>: <refusal>: '<text>'"
inline PyObject* number_refused(const equityfeed::RecordShape& shape, std::size_t column, convert::Refusal refusal,
                                std::string_view text) {
    return refused(std::string(shape.record) + "." + shape.columns[column].name + ": " + convert::refusal_text(refusal) +
                   ": '" + std::string(text) + "'");
}

// A new reference, or null with a Python error set.
inline PyObject* fill_record(native::Layout& layout, const equityfeed::RecordShape& shape,
                             std::span<const std::string_view> columns) {
    if (!columns_fit(shape, columns.size())) return nullptr;
    native::Filler fill(layout, native::text_bytes(shape.columns, columns));
    if (!fill) return nullptr;
    if (!columns.empty()) {
        for (std::size_t i = 0; i < shape.columns.size(); ++i) {
            convert::Refusal refusal = native::put_wire(fill, i, shape.columns[i].type, columns[i]);
            if (refusal != convert::Refusal::None) return number_refused(shape, i, refusal, columns[i]);
        }
    }
    return fill.release();
}

}  // namespace korvane::bind::stock
