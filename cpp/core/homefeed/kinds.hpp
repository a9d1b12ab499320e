#pragma once
// The eight message kinds of the domestic futures feed: per kind its session
// attributes, its record and reply and the record's fields (each with its
// conversion), the request kinds that ask for it and the incoming codes that
// carry it. The parser's dispatch and field conversion, the record and reply
// types, Format, the session's requests, queries and answer queues and the
// simulator's answer codes all come from this one table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "homefeed/field_tables.hpp"

namespace korvane::homefeed {

enum class Kind : std::uint8_t { Trade, HighLow, BeforeTrade, Open, BidOffer, BeforeBidOffer, Index, Settle };
inline constexpr std::size_t kKindCount = 8;

struct KindRow {
    Kind kind;
    std::string_view prefix;    // attribute prefix of slot and list: "i020"
    const char* queue;          // answer queue attribute
    std::string_view record;    // record type name
    const char* reply;          // query reply type name
    std::string_view callback;  // push callback attribute
    std::string_view request;   // Format member of the request kind, "I020"; its value is the digits, "20"
    std::string_view
        x_request;  // Format member and value of the X form ("X020"), empty where none; also an incoming code
    std::array<std::string_view, 2>
        codes;  // incoming two-digit codes (Format's "<request>_HEAD"); the first answers a query
    std::span<const FieldSpec> fields;  // the record's fields
    // Wire fields that map one to one onto the first record fields; any
    // further wire fields come in (price, quantity) pairs that fill the two
    // list fields (extra wire fields of a record without them are not read).
    std::size_t scalar_count;
    const char* product_field;  // the record field naming the product (or index) the record is about
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {Kind::Trade,
     "i020",
     "i020_queue",
     "DTickDataTrade",
     "DTickDataTradeResponse",
     "on_tick_data_trade",
     "I020",
     "X020",
     {"21", "51"},
     fields::kTrade,
     8,
     "commodityid"},
    {Kind::HighLow,
     "i021",
     "i021_queue",
     "DTickDataHighLow",
     "DTickDataHighLowResponse",
     "on_tick_data_high_low",
     "I021",
     "X021",
     {"25", "55"},
     fields::kHighLow,
     4,
     "commodityid"},
    {Kind::BeforeTrade,
     "i022",
     "i022_queue",
     "DTickDataBeforeTrade",
     "DTickDataBeforeTradeResponse",
     "on_tick_data_before_trade",
     "I022",
     "",
     {"27", "57"},
     std::span(fields::kTrade).first(8),
     8,
     "commodityid"},
    {Kind::Open,
     "i023",
     "i023_queue",
     "DTickDataOpen",
     "DTickDataOpenResponse",
     "on_tick_data_open",
     "I023",
     "",
     {"26", "56"},
     fields::kOpen,
     4,
     "commodityid"},
    {Kind::BidOffer,
     "i080",
     "i080_queue",
     "DTickDataBidOffer",
     "DTickDataBidOfferResponse",
     "on_tick_data_bid_offer",
     "I080",
     "X080",
     {"22", "52"},
     fields::kBook,
     21,
     "commodityid"},
    {Kind::BeforeBidOffer,
     "i082",
     "i082_queue",
     "DTickDataBeforeBidOffer",
     "DTickDataBeforeBidOfferResponse",
     "on_tick_data_before_bid_offer",
     "I082",
     "",
     {"28", "58"},
     fields::kBook,
     21,
     "commodityid"},
    {Kind::Index,
     "i060",
     "i060_queue",
     "DIndexData",
     "DIndexDataResponse",
     "on_index_data",
     "I060",
     "X060",
     {"15", ""},
     fields::kIndex,
     3,
     "index_kind"},
    {Kind::Settle,
     "i072",
     "i072_queue",
     "DTickDataSettle",
     "DTickDataSettleResponse",
     "on_tick_data_settle",
     "I072",
     "",
     {"33", "63"},
     fields::kSettle,
     23,
     "commodityid"},
}};

// X request kinds that select no record of their own (Format still names them).
inline constexpr std::array<std::string_view, 1> kOtherXRequests{"X010"};

inline constexpr const KindRow& row_of(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)]; }

// The kind an incoming code selects: a two-digit code or an X code of the
// table; any other code selects nothing.
std::optional<Kind> kind_of_code(std::string_view code);

}  // namespace korvane::homefeed
