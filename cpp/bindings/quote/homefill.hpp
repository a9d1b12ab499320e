#pragma once
// One domestic package detail ("@"-separated field texts in wire order) into
// its native quote record: the field count is checked and every number read
// now, so a malformed package never becomes a record.
#include <string>
#include <string_view>

#include "convert/numbers.hpp"
#include "homefeed/record.hpp"
#include "frames/layout.hpp"
#include "support/native_record.hpp"
#include "text/fields.hpp"

namespace korvane::bind::home {

namespace homefeed = korvane::homefeed;
namespace convert = korvane::convert;

inline PyObject* refused(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// A new reference, or null with ValueError (or MemoryError) set.
inline PyObject* fill_record(native::Layout& layout, homefeed::Kind kind, std::string_view detail) {
    const homefeed::KindRow& spec = homefeed::row_of(kind);
    std::size_t count = homefeed::count_fields(detail);
    std::string error;
    if (!homefeed::field_count_fits(kind, count, error)) return refused(error);
    std::size_t pairs = homefeed::pair_count(spec, count);
    native::Filler fill(layout, detail.size(), 2 * pairs);
    if (!fill) return nullptr;
    korvane::text::FieldCursor wire(detail, frames::kFieldSeparator);
    for (std::size_t i = 0; i < spec.scalar_count; ++i) {
        std::string_view text = wire.next();
        const homefeed::FieldSpec& field = spec.fields[i];
        if (field.type == homefeed::FieldType::Text) {
            fill.text(i, text);
        } else if (field.type == homefeed::FieldType::Float) {
            double value;
            if (convert::read_real(text, value) != convert::Refusal::None) return refused(homefeed::number_error(spec, field, text));
            fill.real(i, value);
        } else {
            std::int64_t value;
            if (convert::read_whole(text, value) != convert::Refusal::None) return refused(homefeed::number_error(spec, field, text));
            fill.whole(i, value);
        }
    }
    if (pairs) {
        std::size_t first = spec.scalar_count;
        auto prices = fill.reals(first, pairs);
        auto quantities = fill.wholes(first + 1, pairs);
        for (std::size_t k = 0; k < pairs; ++k) {
            std::string_view price = wire.next(), quantity = wire.next();
            if (convert::read_real(price, prices[k]) != convert::Refusal::None) return refused(homefeed::number_error(spec, spec.fields[first], price));
            if (convert::read_whole(quantity, quantities[k]) != convert::Refusal::None)
                return refused(homefeed::number_error(spec, spec.fields[first + 1], quantity));
        }
    }
    return fill.release();
}

}  // namespace korvane::bind::home
