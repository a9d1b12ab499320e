/*
 * Holds constant FieldSpec tables, one per domestic quote record, pairing each field name with the
 * FieldType its text becomes. Entries follow the wire order, so inserting or reordering one
 * changes which name and type every later field text gets.
 */
#pragma once
// The fields of each domestic quote record, in wire order, with the native
// type each field text is converted to. The kinds table names them.
#include "fieldread/fixed_fields.hpp"

namespace korvane::homefeed {

using fieldread::FieldSpec;
using fieldread::FieldType;

namespace fields {
using enum FieldType;

// Ten fields; the last two are lists, a FloatList of prices and an IntList of quantities.
inline constexpr FieldSpec kTrade[] = {
    {"commodityid", Text},         {"infotime", Text},        {"matchprice", Float}, {"matchquantity", Int},
    {"matchtotalqty", Int},        {"matchbuycnt", Int},      {"matchsellcnt", Int}, {"matchtime", Text},
    {"matchpricedata", FloatList}, {"matchqtydata", IntList},
};
inline constexpr FieldSpec kHighLow[] = {
    {"commodityid", Text},
    {"showtime", Text},
    {"dayhighprice", Float},
    {"daylowprice", Float},
};
inline constexpr FieldSpec kOpen[] = {
    {"commodityid", Text},
    {"opentime", Text},
    {"openprice", Float},
    {"openquantity", Int},
};
// The index record alone starts with index_kind instead of commodityid.
inline constexpr FieldSpec kIndex[] = {
    {"index_kind", Text},
    {"index_time", Text},
    {"index_value", Float},
};
// 21 fields: commodityid, then bid prices 1 to 5, bid quantities, ask prices and ask quantities,
// each numbered 1 to 5.
inline constexpr FieldSpec kBook[] = {
    {"commodityid", Text}, {"bp1", Float}, {"bp2", Float}, {"bp3", Float}, {"bp4", Float}, {"bp5", Float},
    {"bq1", Int},          {"bq2", Int},   {"bq3", Int},   {"bq4", Int},   {"bq5", Int},   {"sp1", Float},
    {"sp2", Float},        {"sp3", Float}, {"sp4", Float}, {"sp5", Float}, {"sq1", Int},   {"sq2", Int},
    {"sq3", Int},          {"sq4", Int},   {"sq5", Int},
};
// 23 fields: commodityid, eight prices, eleven order, volume and trade counts, then settlement
// price, open interest and block trade volume.
inline constexpr FieldSpec kSettle[] = {
    {"commodityid", Text},       {"period_high_price", Float}, {"period_low_price", Float}, {"daily_high_price", Float},
    {"daily_low_price", Float},  {"open_price", Float},        {"last_bid_price", Float},   {"last_ask_price", Float},
    {"close_price", Float},      {"total_bid_orders", Int},    {"total_bid_volume", Int},   {"total_ask_orders", Int},
    {"total_ask_volume", Int},   {"total_trades", Int},        {"total_trade_volume", Int}, {"merged_bid_orders", Int},
    {"merged_bid_volume", Int},  {"merged_ask_orders", Int},   {"merged_ask_volume", Int},  {"merged_volume", Int},
    {"settlement_price", Float}, {"open_interest", Int},       {"block_trade_volume", Int},
};
}  // namespace fields

}  // namespace korvane::homefeed
