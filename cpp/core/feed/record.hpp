#pragma once
// The fields of each quote record, in wire order, and the parse of one
// package's "@"-separated field texts into typed values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feed/kinds.hpp"

namespace korvane::feed {

enum class FieldType : std::uint8_t { Text, Float, Int, FloatList, IntList };

struct FieldSpec {
    const char* name;
    FieldType type;
};

struct RecordSpec {
    const char* name;
    std::span<const FieldSpec> fields;
    // Wire fields that map one to one onto the first record fields; any
    // further wire fields come in (price, quantity) pairs that fill the two
    // list fields.
    std::size_t scalar_count;
    // The record field naming the product (or index) the record is about.
    const char* product_field;
};

const RecordSpec& record_spec(Kind kind);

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

// Fills `out` from the field texts; false with the reason in `error` when a
// field is missing or a number does not read. Empty number fields read as 0.
bool parse_record(Kind kind, std::span<const std::string_view> fields, ParsedRecord& out, std::string& error);

}  // namespace korvane::feed
