#pragma once
// One domestic package's detail ("@"-separated field texts in wire order)
// read into its record, as the kind's row of the kinds table describes it:
// the field count checked, then every field converted in order and handed to
// the record being filled. The feed session fills its native records with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/numbers.hpp"
#include "frames/layout.hpp"
#include "homefeed/kinds.hpp"
#include "text/fields.hpp"

namespace korvane::homefeed {

// The (price, quantity) pairs a detail carries after its scalar fields,
// into `pairs`; false with the reason in `error` when its wire fields cannot
// make the kind's record.
bool measure(const KindRow& row, std::string_view detail, std::size_t& pairs, std::string& error);

// "<Record>.<field>: not a number: '<text>'"
std::string number_error(const KindRow& row, const FieldSpec& field, std::string_view text);

// Reads a detail that measure() took, with its `pairs`, into `out`:
// out.text(i, text), out.real(i, value) or out.whole(i, value) for each
// scalar field in order, then the pairs into the spans out.reals(first, pairs)
// and out.wholes(first + 1, pairs) give, the two list fields' items. Empty
// number fields read as 0. False with the reason in `error` at the first
// number that does not read.
template <typename Out>
bool read_fields(const KindRow& row, std::string_view detail, std::size_t pairs, Out& out, std::string& error) {
    text::FieldCursor wire(detail, frames::kFieldSeparator);
    auto refuse = [&](const FieldSpec& field, std::string_view text) {
        error = number_error(row, field, text);
        return false;
    };
    for (std::size_t i = 0; i < row.scalar_count; ++i) {
        std::string_view text = wire.next();
        const FieldSpec& field = row.fields[i];
        if (field.type == FieldType::Text) {
            out.text(i, text);
        } else if (field.type == FieldType::Float) {
            double value;
            if (convert::read_real(text, value) != convert::Refusal::None) return refuse(field, text);
            out.real(i, value);
        } else {
            std::int64_t value;
            if (convert::read_whole(text, value) != convert::Refusal::None) return refuse(field, text);
            out.whole(i, value);
        }
    }
    if (pairs == 0) return true;
    std::size_t first = row.scalar_count;
    auto prices = out.reals(first, pairs);
    auto quantities = out.wholes(first + 1, pairs);
    for (std::size_t k = 0; k < std::min(prices.size(), quantities.size()); ++k) {
        std::string_view price = wire.next(), quantity = wire.next();
        if (convert::read_real(price, prices[k]) != convert::Refusal::None) return refuse(row.fields[first], price);
        if (convert::read_whole(quantity, quantities[k]) != convert::Refusal::None)
            return refuse(row.fields[first + 1], quantity);
    }
    return true;
}

}  // namespace korvane::homefeed
