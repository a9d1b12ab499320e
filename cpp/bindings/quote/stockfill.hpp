#pragma once
// One stock package's columns (after its code) into its native record. No
// columns at all (a reply that holds only its code) gives the empty record;
// fewer columns than the record has are refused; columns past the record's
// own are ignored. Every number column is read now.
#include <string>
#include <string_view>

#include "equityfeed/body.hpp"
#include "equityfeed/records.hpp"
#include "frames/layout.hpp"
#include "support/native_fill.hpp"
#include "text/fields.hpp"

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
                             const equityfeed::Package& package) {
    if (!columns_fit(shape, package.count)) return nullptr;
    native::Filler fill(layout, package.columns.size());
    if (!fill) return nullptr;
    if (package.count) {
        text::FieldCursor columns(package.columns, frames::kSplitCode[0]);
        for (std::size_t i = 0; i < shape.columns.size(); ++i) {
            std::string_view column = columns.next();
            convert::Refusal refusal = native::put_wire(fill, i, shape.columns[i].type, column);
            if (refusal != convert::Refusal::None) return number_refused(shape, i, refusal, column);
        }
    }
    return fill.release();
}

}  // namespace korvane::bind::stock
