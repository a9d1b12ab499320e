#pragma once
// The seven record kinds of the foreign futures feed: per kind its incoming
// code, its Format constant, the session attributes that go with it, its
// record and reply and the record's values (each with its conversion), in
// the order of the codes "P1" to "P7". The parser's look-up of a code, the
// record types and their fill, Format, the session's callbacks and answer
// queues and the simulator's codes all come from this one table.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "overseasfeed/field_tables.hpp"

namespace korvane::overseasfeed {

inline constexpr std::size_t kKindCount = 7;

struct KindRow {
    std::string_view code;      // incoming code, also the Format value
    std::string_view constant;  // Format member
    const char* callback;       // push callback attribute
    const char* queue;          // answer queue attribute
    const char* slot;           // attribute holding an answer until its end mark
    const char* record;         // record type name
    const char* reply;          // query reply type name
    std::span<const fieldread::FieldSpec>
        values;  // the record's values after the contract's, in wire order after the kind code
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {"P1", "TICKDATATRADE", "on_tick_data_trade", "tickdatatrade_queue", "tickdatatrade_temp", "FTickDataTrade",
     "FTickDataTradeResponse", values::kTrade},
    {"P2", "TICKDATABID", "on_tick_data_bid", "tickdatabid_queue", "tickdatabid_temp", "FTickDataBid",
     "FTickDataBidResponse", values::kBid},
    {"P3", "TICKDATAOFFER", "on_tick_data_offer", "tickdataoffer_queue", "tickdataoffer_temp", "FTickDataOffer",
     "FTickDataOfferResponse", values::kOffer},
    {"P4", "TICKDATAIMPLIED", "on_tick_data_implied", "tickdataimplied_queue", "tickdataimplied_temp",
     "FTickDataImplied", "FTickDataImpliedResponse", values::kImplied},
    {"P5", "TICKDATAHIGHLOW", "on_tick_data_high_low", "tickdatahighlow_queue", "tickdatahighlow_temp",
     "FTickDataHighLow", "FTickDataHighLowResponse", values::kHighLow},
    {"P6", "TICKDATAOPENCLOSE", "on_tick_data_open_close", "tickdataopenclose_queue", "tickdataopenclose_temp",
     "FTickDataOpenclose", "FTickDataOpencloseResponse", values::kOpenClose},
    {"P7", "TICKDATASETTLE", "on_tick_data_settle", "tickdatasettle_queue", "tickdatasettle_temp", "FTickDataSettle",
     "FTickDataSettleResponse", values::kSettle},
}};

}  // namespace korvane::overseasfeed
