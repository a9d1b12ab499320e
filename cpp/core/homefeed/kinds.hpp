#pragma once
// The eight message kinds of the domestic futures feed, the session
// attributes that go with each, and the incoming kind codes that select them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::homefeed {

enum class Kind : std::uint8_t { Trade, HighLow, BeforeTrade, Open, BidOffer, BeforeBidOffer, Index, Settle };
inline constexpr std::size_t kKindCount = 8;

struct KindRow {
    Kind kind;
    std::string_view prefix;       // attribute prefix of slot, queue and list: "i020"
    std::string_view record;       // record type name
    std::string_view callback;     // push callback attribute
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {Kind::Trade, "i020", "DTickDataTrade", "on_tick_data_trade"},
    {Kind::HighLow, "i021", "DTickDataHighLow", "on_tick_data_high_low"},
    {Kind::BeforeTrade, "i022", "DTickDataBeforeTrade", "on_tick_data_before_trade"},
    {Kind::Open, "i023", "DTickDataOpen", "on_tick_data_open"},
    {Kind::BidOffer, "i080", "DTickDataBidOffer", "on_tick_data_bid_offer"},
    {Kind::BeforeBidOffer, "i082", "DTickDataBeforeBidOffer", "on_tick_data_before_bid_offer"},
    {Kind::Index, "i060", "DIndexData", "on_index_data"},
    {Kind::Settle, "i072", "DTickDataSettle", "on_tick_data_settle"},
}};

inline const KindRow& row_of(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)]; }

// "21" "51" "X020": trade; "25" "55" "X021": high/low; "27" "57": pre-open trade;
// "26" "56": opening price; "22" "52" "X080": book; "28" "58": pre-open book;
// "15" "X060": index; "33" "63": closing data. Any other code selects nothing.
std::optional<Kind> kind_of_code(std::string_view code);

}  // namespace korvane::homefeed
