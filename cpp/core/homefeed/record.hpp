#pragma once
// The parse of one package's "@"-separated field texts into typed values,
// as the kind's row of the kinds table describes the record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frames/layout.hpp"
#include "homefeed/kinds.hpp"
#include "text/fields.hpp"

namespace korvane::homefeed {

// One parsed field. Texts view the source; lists are ranges of ParsedRecord's arrays.
struct Value {
    std::string_view text;
    double real = 0;
    std::int64_t whole = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct ParsedRecord {
    std::vector<Value> values;
    std::vector<double> reals;
    std::vector<std::int64_t> wholes;
    std::size_t text_bytes = 0;  // total bytes of the text values
};

// Splits a detail at every "@", empty fields kept.
void split_fields(std::string_view detail, std::vector<std::string_view>& fields);

// Where one wire field lies in its detail.
struct FieldRef {
    std::uint32_t offset;
    std::uint32_t size;
};

// The number of wire fields of a detail (separators plus one).
inline std::size_t count_fields(std::string_view detail) { return text::count_fields(detail, frames::kFieldSeparator); }

// Why `count` wire fields cannot make the record; false.
bool field_count_refused(const KindRow& spec, std::size_t count, std::string& error);

// False with the reason in `error` when `count` wire fields cannot make the kind's record.
inline bool field_count_fits(Kind kind, std::size_t count, std::string& error) {
    const KindRow& spec = row_of(kind);
    bool paired = spec.fields.size() == spec.scalar_count || (count - spec.scalar_count) % 2 == 0;
    return (count >= spec.scalar_count && paired) || field_count_refused(spec, count, error);
}

// Writes where each of the detail's count_fields(detail) wire fields lies.
void cut_fields(std::string_view detail, FieldRef* refs);

// Wire field indexes of record field `field` (the pairs of a list field, or the one field).
inline std::size_t pair_count(const KindRow& spec, std::size_t wire_fields) {
    return spec.fields.size() == spec.scalar_count ? 0 : (wire_fields - spec.scalar_count) / 2;
}

// "<Record>.<field>: not a number: '<text>'"
std::string number_error(const KindRow& spec, const FieldSpec& field, std::string_view text);

// Fills `out` from the field texts; false with the reason in `error` when a
// field is missing or a number does not read. Empty number fields read as 0.
bool parse_record(Kind kind, std::span<const std::string_view> fields, ParsedRecord& out, std::string& error);

}  // namespace korvane::homefeed
