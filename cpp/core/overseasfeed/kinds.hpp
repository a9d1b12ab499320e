#pragma once
// The seven record kinds of the foreign futures feed: per kind its incoming
// code, its Format constant and the session attributes that go with it, in
// the order of the codes "P1" to "P7" (the records in kTicks follow it too).
// The parser's codes, Format, the session's callbacks and answer queues and
// the simulator's codes all come from this one table.
#include <array>
#include <cstddef>
#include <string_view>

namespace korvane::overseasfeed {

inline constexpr std::size_t kKindCount = 7;

struct KindRow {
    std::string_view code;      // incoming code, also the Format value
    std::string_view constant;  // Format member
    const char* callback;       // push callback attribute
    const char* queue;          // answer queue attribute
    const char* slot;           // attribute holding an answer until its end mark
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {"P1", "TICKDATATRADE", "on_tick_data_trade", "tickdatatrade_queue", "tickdatatrade_temp"},
    {"P2", "TICKDATABID", "on_tick_data_bid", "tickdatabid_queue", "tickdatabid_temp"},
    {"P3", "TICKDATAOFFER", "on_tick_data_offer", "tickdataoffer_queue", "tickdataoffer_temp"},
    {"P4", "TICKDATAIMPLIED", "on_tick_data_implied", "tickdataimplied_queue", "tickdataimplied_temp"},
    {"P5", "TICKDATAHIGHLOW", "on_tick_data_high_low", "tickdatahighlow_queue", "tickdatahighlow_temp"},
    {"P6", "TICKDATAOPENCLOSE", "on_tick_data_open_close", "tickdataopenclose_queue", "tickdataopenclose_temp"},
    {"P7", "TICKDATASETTLE", "on_tick_data_settle", "tickdatasettle_queue", "tickdatasettle_temp"},
}};

}  // namespace korvane::overseasfeed
