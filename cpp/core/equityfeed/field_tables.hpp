/*
 * Describes each record as a name, a reply name and a span over its column table, stored in the
 * place given by the Record enum so kinds can name a record by index. Column tables list only what
 * follows the package code, each entry pairing a field name with the FieldType the value is read
 * as. The listed and over-the-counter base records use separate tables; every other record has one
 * table.
 */
#pragma once
// The stock feed's records: the columns of each record in wire order (after
// the package code) and what each column is read as. The kinds table names
// the record each routed package code makes: listed and over-the-counter
// ticks, open/close and index values share a record.
#include <array>
#include <cstddef>
#include <span>

#include "fieldread/fixed_fields.hpp"

namespace korvane::equityfeed {

namespace columns {
using enum fieldread::FieldType;

// Eighteen columns, all Text, prices included; kOtcBase also has eighteen but adds stock_type
// after stock_abnormal_code and lacks foreign_stock_identifier, so the same index can name
// different fields in the two.
inline constexpr fieldread::FieldSpec kBase[] = {
    {"stock_code", Text},
    {"product_name", Text},
    {"industry", Text},
    {"security_type", Text},
    {"stock_abnormal_code", Text},
    {"reference_price", Text},
    {"upper_limit_price", Text},
    {"lower_limit_price", Text},
    {"non_10_denomination", Text},
    {"abnormal_recommendation_note", Text},
    {"special_abnormal_security_note", Text},
    {"day_trading_note", Text},
    {"exempt_short_selling_note", Text},
    {"exempt_borrowing_short_selling_note", Text},
    {"matching_cycle_seconds", Text},
    {"foreign_stock_identifier", Text},
    {"trading_unit", Text},
    {"trading_currency_code", Text},
};
inline constexpr fieldread::FieldSpec kOtcBase[] = {
    {"stock_code", Text},
    {"product_name", Text},
    {"industry", Text},
    {"security_type", Text},
    {"stock_abnormal_code", Text},
    {"stock_type", Text},
    {"reference_price", Text},
    {"upper_limit_price", Text},
    {"lower_limit_price", Text},
    {"non_10_denomination", Text},
    {"abnormal_recommendation_note", Text},
    {"special_abnormal_security_note", Text},
    {"day_trading_note", Text},
    {"exempt_short_selling_note", Text},
    {"exempt_borrowing_short_selling_note", Text},
    {"matching_cycle_seconds", Text},
    {"trading_unit", Text},
    {"trading_currency_code", Text},
};
// Twenty-seven columns: four Text, cumulative volume, the last trade, then five bid and five ask
// levels, each a Float price followed by an Int volume.
inline constexpr fieldread::FieldSpec kTick[] = {
    {"stock_code", Text},       {"match_time", Text},        {"limit_up_down_note", Text}, {"status_note", Text},
    {"cumulative_volume", Int}, {"trade_price", Float},      {"trade_volume", Int},        {"best_bid_price_1", Float},
    {"best_bid_volume_1", Int}, {"best_bid_price_2", Float}, {"best_bid_volume_2", Int},   {"best_bid_price_3", Float},
    {"best_bid_volume_3", Int}, {"best_bid_price_4", Float}, {"best_bid_volume_4", Int},   {"best_bid_price_5", Float},
    {"best_bid_volume_5", Int}, {"best_ask_price_1", Float}, {"best_ask_volume_1", Int},   {"best_ask_price_2", Float},
    {"best_ask_volume_2", Int}, {"best_ask_price_3", Float}, {"best_ask_volume_3", Int},   {"best_ask_price_4", Float},
    {"best_ask_volume_4", Int}, {"best_ask_price_5", Float}, {"best_ask_volume_5", Int},
};
// Seven columns; time is Text, the four prices Float and the volume Int.
inline constexpr fieldread::FieldSpec kOpenClose[] = {
    {"stock_code", Text},        {"open_price", Float},      {"high_price", Float}, {"low_price", Float},
    {"last_trade_price", Float}, {"cumulative_volume", Int}, {"time", Text},
};
inline constexpr fieldread::FieldSpec kIndex[] = {
    {"index_code", Text},
    {"index_time", Text},
    {"latest_index", Float},
};
}  // namespace columns

// `record` and `reply` are the names of the push record and its query answer; `columns` spans one
// of the tables above.
struct RecordShape {
    const char* record;
    const char* reply;
    std::span<const fieldread::FieldSpec> columns;
};

// The records, by their place in kRecords.
enum Record : std::size_t { BaseRecord, OtcBaseRecord, TickRecord, OpenCloseRecord, IndexRecord, kRecordCount };

// Rows must follow the Record enum's order, since kinds index this array by it. A new record needs
// an enum entry before kRecordCount and a row at the same place; a missing row would be
// value-initialized with null names and no columns rather than refused by the compiler.
inline constexpr std::array<RecordShape, kRecordCount> kRecords{{
    {"BaseData", "BaseDataResponse", columns::kBase},
    {"OTCBaseData", "OTCBaseDataResponse", columns::kOtcBase},
    {"TickData", "TickDataResponse", columns::kTick},
    {"TickDataOpenClose", "TickDataOpenCloseResponse", columns::kOpenClose},
    {"IndexData", "IndexDataResponse", columns::kIndex},
}};

}  // namespace korvane::equityfeed
