#pragma once
// The routed package kinds of the stock feed: per kind its code, the Format
// (and request) member naming it, the registration kind that asks for it, its
// push callback and answer queue, and the record it makes (whose column table
// gives each column's conversion). The parser's look-up of a code, the
// records' fill, Format, the registrations' requests, the session's callbacks
// and queues come from this one table.
#include <array>
#include <cstddef>
#include <string_view>

#include "equityfeed/field_tables.hpp"

namespace korvane::equityfeed {

inline constexpr std::size_t kKindCount = 8;

// What a registration names: each asks for the kinds of its rows.
enum class ItemKind : long { Stock, OtcStock, ListedIndex, OtcIndex };

// The answer queues; listed and over-the-counter answers of one record share one.
enum Queue : std::size_t { BaseQueue, OtcBaseQueue, TickQueue, OpenCloseQueue, IndexQueue, kQueueCount };

inline constexpr const char* kQueueNames[kQueueCount] = {
    "base_data_queue", "otc_base_data_queue", "tick_data_queue", "tick_data_open_close_queue", "index_data_queue",
};

struct KindRow {
    std::string_view code;    // the package code, also the Format value
    std::string_view member;  // Format and request code member, "Data01"
    ItemKind item;            // the registration kind whose requests ask for it
    const char* callback;     // push callback attribute
    Queue queue;              // where its query answers wait
    Record record;            // the record it makes, in kRecords
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {"1", "Data01", ItemKind::Stock, "on_base_data", BaseQueue, BaseRecord},
    {"22", "OTC_Data01", ItemKind::OtcStock, "on_otc_base_data", OtcBaseQueue, OtcBaseRecord},
    {"6", "Data06", ItemKind::Stock, "on_tick_data", TickQueue, TickRecord},
    {"27", "OTC_Data06", ItemKind::OtcStock, "on_otc_tick_data", TickQueue, TickRecord},
    {"12", "Data12", ItemKind::Stock, "on_tick_data_open_close", OpenCloseQueue, OpenCloseRecord},
    {"32", "OTC_Data11", ItemKind::OtcStock, "on_otc_tick_data_open_close", OpenCloseQueue, OpenCloseRecord},
    {"10", "Data10", ItemKind::ListedIndex, "on_index_data", IndexQueue, IndexRecord},
    {"33", "OTC_Data12", ItemKind::OtcIndex, "on_otc_index_data", IndexQueue, IndexRecord},
}};

// Codes Format names that are never routed.
struct OtherCode {
    std::string_view code, member;
};
inline constexpr OtherCode kOtherCodes[] = {{"3", "Data03"}, {"24", "OTC_Data03"}};

}  // namespace korvane::equityfeed
