#pragma once
// The fields of each quote record, in wire order, and the parse of one
// package's "@"-separated field texts into typed values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frames/layout.hpp"
#include "homefeed/kinds.hpp"
#include "records/fields.hpp"
#include "text/fields.hpp"

namespace korvane::homefeed {

using records::FieldSpec;
using records::FieldType;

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

namespace specs {
using enum FieldType;

inline constexpr FieldSpec kTrade[] = {
    {"commodityid", Text}, {"infotime", Text}, {"matchprice", Float}, {"matchquantity", Int},
    {"matchtotalqty", Int}, {"matchbuycnt", Int}, {"matchsellcnt", Int}, {"matchtime", Text},
    {"matchpricedata", FloatList}, {"matchqtydata", IntList},
};
inline constexpr FieldSpec kHighLow[] = {
    {"commodityid", Text}, {"showtime", Text}, {"dayhighprice", Float}, {"daylowprice", Float},
};
inline constexpr FieldSpec kOpen[] = {
    {"commodityid", Text}, {"opentime", Text}, {"openprice", Float}, {"openquantity", Int},
};
inline constexpr FieldSpec kIndex[] = {
    {"index_kind", Text}, {"index_time", Text}, {"index_value", Float},
};
inline constexpr FieldSpec kBook[] = {
    {"commodityid", Text},
    {"bp1", Float}, {"bp2", Float}, {"bp3", Float}, {"bp4", Float}, {"bp5", Float},
    {"bq1", Int}, {"bq2", Int}, {"bq3", Int}, {"bq4", Int}, {"bq5", Int},
    {"sp1", Float}, {"sp2", Float}, {"sp3", Float}, {"sp4", Float}, {"sp5", Float},
    {"sq1", Int}, {"sq2", Int}, {"sq3", Int}, {"sq4", Int}, {"sq5", Int},
};
inline constexpr FieldSpec kSettle[] = {
    {"commodityid", Text}, {"period_high_price", Float}, {"period_low_price", Float},
    {"daily_high_price", Float}, {"daily_low_price", Float}, {"open_price", Float},
    {"last_bid_price", Float}, {"last_ask_price", Float}, {"close_price", Float},
    {"total_bid_orders", Int}, {"total_bid_volume", Int}, {"total_ask_orders", Int},
    {"total_ask_volume", Int}, {"total_trades", Int}, {"total_trade_volume", Int},
    {"merged_bid_orders", Int}, {"merged_bid_volume", Int}, {"merged_ask_orders", Int},
    {"merged_ask_volume", Int}, {"merged_volume", Int}, {"settlement_price", Float},
    {"open_interest", Int}, {"block_trade_volume", Int},
};

// Same order as Kind.
inline constexpr RecordSpec kSpecs[kKindCount] = {
    {"DTickDataTrade", kTrade, 8, "commodityid"},
    {"DTickDataHighLow", kHighLow, 4, "commodityid"},
    {"DTickDataBeforeTrade", std::span(kTrade).first(8), 8, "commodityid"},
    {"DTickDataOpen", kOpen, 4, "commodityid"},
    {"DTickDataBidOffer", kBook, 21, "commodityid"},
    {"DTickDataBeforeBidOffer", kBook, 21, "commodityid"},
    {"DIndexData", kIndex, 3, "index_kind"},
    {"DTickDataSettle", kSettle, 23, "commodityid"},
};
}  // namespace specs

inline const RecordSpec& record_spec(Kind kind) { return specs::kSpecs[static_cast<std::size_t>(kind)]; }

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
bool field_count_refused(const RecordSpec& spec, std::size_t count, std::string& error);

// False with the reason in `error` when `count` wire fields cannot make the kind's record.
inline bool field_count_fits(Kind kind, std::size_t count, std::string& error) {
    const RecordSpec& spec = record_spec(kind);
    bool paired = spec.fields.size() == spec.scalar_count || (count - spec.scalar_count) % 2 == 0;
    return (count >= spec.scalar_count && paired) || field_count_refused(spec, count, error);
}

// Writes where each of the detail's count_fields(detail) wire fields lies.
void cut_fields(std::string_view detail, FieldRef* refs);

// Wire field indexes of record field `field` (the pairs of a list field, or the one field).
inline std::size_t pair_count(const RecordSpec& spec, std::size_t wire_fields) {
    return spec.fields.size() == spec.scalar_count ? 0 : (wire_fields - spec.scalar_count) / 2;
}

// "<Record>.<field>: not a number: '<text>'"
std::string number_error(const RecordSpec& spec, const FieldSpec& field, std::string_view text);

// Fills `out` from the field texts; false with the reason in `error` when a
// field is missing or a number does not read. Empty number fields read as 0.
bool parse_record(Kind kind, std::span<const std::string_view> fields, ParsedRecord& out, std::string& error);

}  // namespace korvane::homefeed
