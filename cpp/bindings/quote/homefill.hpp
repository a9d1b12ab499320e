#pragma once
// One domestic package detail ("@"-separated field texts in wire order) into
// its native quote record: the field count is checked and every number read
// now, so a malformed package never becomes a record.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "homefeed/packages.hpp"
#include "fieldread/fixed_fields.hpp"
#include "quote/wire_fill.hpp"
#include "records/native_record.hpp"

namespace korvane::bind::quote::homefill {

namespace feedcore = korvane::homefeed;  // the feed's side in cpp/core: kinds, frames, fields

// ValueError `error`; null.
inline PyObject* refused(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// Kind `kind`'s record as the record module makes it and the feed fills it.
inline std::vector<native::FieldDef> record_fields(std::size_t kind) {
    return quote::fields_of(feedcore::row_of(feedcore::Kind(kind)).fields);
}

namespace detail {

// A kind's record fields, and those that map one to one onto wire fields,
// as objects the one-pass reader can name.
template <std::size_t K>
struct KindFields {
    static constexpr std::span<const feedcore::FieldSpec> value = feedcore::kKindRows[K].fields;
};
template <std::size_t K>
struct ScalarFields {
    static constexpr std::span<const feedcore::FieldSpec> value =
        feedcore::kKindRows[K].fields.first(feedcore::kKindRows[K].scalar_count);
};

// The (price, quantity) pairs left on the wire into the two list fields from
// `first` on; false when they are not whole pairs of usual forms.
inline bool read_pairs(fieldread::WireFields& wire, quote::FixedFill& fill, std::size_t first) {
    const std::size_t left = wire.remaining();
    if (left % 2 != 0) return false;
    const std::size_t pairs = left / 2;
    PyObject* prices = fill.list(first, pairs);
    PyObject* quantities = prices ? fill.list(first + 1, pairs) : nullptr;
    if (!quantities) return false;
    for (std::size_t k = 0; k < pairs; ++k) {
        auto price = [&](const auto& decimal)
                         __attribute__((always_inline)) { return fill.decimal_item(prices, k, decimal); };
        std::int64_t whole = 0;  // empty text is 0
        if (!fieldread::next_decimal(wire, price) || !wire.next_whole(whole) || !fill.whole_item(quantities, k, whole))
            return false;
    }
    return true;
}

// The one-pass fill of a kind, into `reuse` when given (a reference handed
// over); null, no error set, when the reader gives up.
template <std::size_t K>
PyObject* fill_fixed(native::Layout& layout, std::string_view detail, native::Record* reuse) {
    constexpr std::size_t scalars = feedcore::kKindRows[K].scalar_count;
    if (layout.fields.size() != KindFields<K>::value.size()) {
        Py_XDECREF(reuse);
        return quote::layout_refused(layout, KindFields<K>::value.size());
    }
    quote::FixedFill fill(layout, reuse);
    if (fill.failed()) return nullptr;
    fieldread::WireFields wire(detail, frames::kFieldSeparator);
    if (!fieldread::read_fixed<ScalarFields<K>::value>(wire, fill)) return nullptr;
    if constexpr (KindFields<K>::value.size() > scalars) {
        if (!read_pairs(wire, fill, scalars)) return nullptr;
    }
    return fill.release();
}

inline constexpr auto kFillFixed = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<PyObject* (*)(native::Layout&, std::string_view, native::Record*), sizeof...(K)>{
        &fill_fixed<K>...};
}(std::make_index_sequence<feedcore::kKindCount>{});

}  // namespace detail

// A new reference, or null with ValueError (or MemoryError) set; fills
// `reuse` (a reference handed over) when it can.
inline PyObject* fill_record(native::Layout& layout, feedcore::Kind kind, std::string_view detail,
                             native::Record* reuse = nullptr) {
    if (PyObject* made = detail::kFillFixed[std::size_t(kind)](layout, detail, reuse)) return made;
    if (PyErr_Occurred()) return nullptr;
    const feedcore::KindRow& row = feedcore::row_of(kind);
    std::size_t pairs = 0;
    std::string error;
    if (!feedcore::measure(row, detail, pairs, error)) return refused(error);
    native::Filler fill(layout, detail.size(), 2 * pairs);
    if (!fill) return nullptr;
    if (!feedcore::read_fields(row, detail, pairs, fill, error)) return refused(error);
    return fill.release();
}

}  // namespace korvane::bind::quote::homefill
