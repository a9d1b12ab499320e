#pragma once
// The eight message kinds of the domestic futures feed and the incoming kind
// codes that select them, in the order a code is tested.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::feed {

enum class Kind : std::uint8_t { Trade, HighLow, BeforeTrade, Open, BidOffer, BeforeBidOffer, Index, Settle };
inline constexpr std::size_t kKindCount = 8;

struct KindRow {
    Kind kind;
    std::string_view prefix;       // attribute prefix of slot, queue and list: "i020"
    std::string_view record;       // record type name
    std::string_view callback;     // push callback attribute
    std::array<std::string_view, 3> codes;  // incoming kind codes; empty where unused
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {Kind::Trade, "i020", "DTickDataTrade", "on_tick_data_trade", {"21", "51", "X020"}},
    {Kind::HighLow, "i021", "DTickDataHighLow", "on_tick_data_high_low", {"25", "55", "X021"}},
    {Kind::BeforeTrade, "i022", "DTickDataBeforeTrade", "on_tick_data_before_trade", {"27", "57", ""}},
    {Kind::Open, "i023", "DTickDataOpen", "on_tick_data_open", {"26", "56", ""}},
    {Kind::BidOffer, "i080", "DTickDataBidOffer", "on_tick_data_bid_offer", {"22", "52", "X080"}},
    {Kind::BeforeBidOffer, "i082", "DTickDataBeforeBidOffer", "on_tick_data_before_bid_offer", {"28", "58", ""}},
    {Kind::Index, "i060", "DIndexData", "on_index_data", {"15", "X060", ""}},
    {Kind::Settle, "i072", "DTickDataSettle", "on_tick_data_settle", {"33", "63", ""}},
}};

inline const KindRow& row_of(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kind_of_code(std::string_view code);

}  // namespace korvane::feed
