#pragma once
// One stock package's columns (after its code) into its native record. No
// columns at all (a reply that holds only its code) gives the empty record;
// fewer columns than the record has are refused; columns past the record's
// own are ignored. Every number column is read now.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "equityfeed/packages.hpp"
#include "equityfeed/field_tables.hpp"
#include "frames/layout.hpp"
#include "fieldread/fixed_fields.hpp"
#include "quote/wire_fill.hpp"
#include "text/fields.hpp"

namespace korvane::bind::quote::stockfill {

namespace feedcore = korvane::equityfeed;  // the feed's side in cpp/core: kinds, frames, fields

inline PyObject* refused(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// False with ValueError "<Record> needs <n> columns, got <m>" when `given` columns cannot make the record.
inline bool columns_fit(const feedcore::RecordShape& shape, std::size_t given) {
    if (given == 0 || given >= shape.columns.size()) return true;
    refused(std::string(shape.record) + " needs " + std::to_string(shape.columns.size()) + " columns, got " +
            std::to_string(given));
    return false;
}

// "<Record>.<column>: <refusal>: '<text>'"
inline PyObject* number_refused(const feedcore::RecordShape& shape, std::size_t column, convert::Refusal refusal,
                                std::string_view text) {
    return refused(std::string(shape.record) + "." + shape.columns[column].name + ": " +
                   convert::refusal_text(refusal) + ": '" + std::string(text) + "'");
}

// Record `record` of feedcore::kRecords as its record module makes it and the feed fills it.
inline std::vector<native::FieldDef> record_fields(std::size_t record) {
    return quote::fields_of(feedcore::kRecords[record].columns);
}

namespace detail {

// A record's columns, as an object the one-pass reader can name.
template <std::size_t R>
struct RecordColumns {
    static constexpr std::span<const fieldread::FieldSpec> value = feedcore::kRecords[R].columns;
};

// The one-pass fill of a package with at least the record's columns, into
// `reuse` when given (a reference handed over); null, no error set, when the
// reader gives up.
template <std::size_t R>
PyObject* fill_fixed(native::Layout& layout, const feedcore::Package& package, native::Record* reuse) {
    constexpr std::span<const fieldread::FieldSpec> columns = RecordColumns<R>::value;
    if (layout.fields.size() != columns.size()) {
        Py_XDECREF(reuse);
        return quote::layout_refused(layout, columns.size());
    }
    if (package.count < columns.size()) {
        Py_XDECREF(reuse);
        return nullptr;
    }
    quote::FixedFill fill(layout, reuse);
    if (fill.failed()) return nullptr;
    fieldread::WireFields wire(package.columns, frames::kSplitCode[0]);
    if (fieldread::read_fixed<RecordColumns<R>::value>(wire, fill)) return fill.release();
    return nullptr;
}

inline constexpr auto kFillFixed = []<std::size_t... R>(std::index_sequence<R...>) {
    return std::array<PyObject* (*)(native::Layout&, const feedcore::Package&, native::Record*), sizeof...(R)>{
        &fill_fixed<R>...};
}(std::make_index_sequence<feedcore::kRecordCount>{});

}  // namespace detail

// Record `record` of feedcore::kRecords from a package: a new reference,
// or null with a Python error set; fills `reuse` (a reference handed over)
// when it can.
inline PyObject* fill_record(native::Layout& layout, std::size_t record, const feedcore::Package& package,
                             native::Record* reuse = nullptr) {
    if (PyObject* made = detail::kFillFixed[record](layout, package, reuse)) return made;
    if (PyErr_Occurred()) return nullptr;
    const feedcore::RecordShape& shape = feedcore::kRecords[record];
    if (!columns_fit(shape, package.count)) return nullptr;
    native::Filler fill(layout, package.columns.size());
    if (!fill) return nullptr;
    if (package.count) {
        text::FieldCursor columns(package.columns, frames::kSplitCode[0]);
        for (std::size_t i = 0; i < shape.columns.size(); ++i) {
            std::string_view column = columns.next();
            convert::Refusal refusal = quote::put_wire(fill, i, shape.columns[i].type, column);
            if (refusal != convert::Refusal::None) return number_refused(shape, i, refusal, column);
        }
    }
    return fill.release();
}

}  // namespace korvane::bind::quote::stockfill
