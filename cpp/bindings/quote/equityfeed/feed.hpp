#pragma once
// The parts of the stock market-data session EquityFeed share: the module's
// names, the session's texts, the kinds table's routes and queues, and the
// request frame. One file per part: connection.cpp, subscriptions.cpp,
// queries.cpp, incoming.cpp (pushed and answered frames), module.cpp
// (the module, and Format).
#include <array>
#include <cstddef>
#include <vector>

#include "equityfeed/packages.hpp"
#include "quote/feed_session.hpp"

namespace korvane::bind::quote::equityfeed {

namespace feedcore = korvane::equityfeed;  // the feed's side in cpp/core: kinds, frames, fields

inline session::Globals names;

constexpr session::TcpSessionTexts kTexts = quote::server_texts("equityfeed_server_list");
constexpr session::EventTexts kEvents = quote::event_texts(quote::kOnMessage, quote::kOnMessage, true, false);

// The kinds table of the core: per routed package code its request member,
// registration kind, callback and answer queue.
using Routing = feedcore::KindRow;
using feedcore::ItemKind;
using enum feedcore::ItemKind;
using feedcore::Queue;
using enum feedcore::Queue;
inline constexpr const auto& kRoutes = feedcore::kKindRows;
inline constexpr const auto& kQueues = feedcore::kQueueNames;

inline Owned spec() { return names.get<"EquityFeedSpec">(); }

// The request codes (members of EquityFeedSpec.TransCode) a registration of `kind` sends, in table order.
inline const std::vector<const char*>& codes_of(ItemKind kind) {
    static const auto kCodes = [] {
        std::array<std::vector<const char*>, 4> by_kind;
        for (const Routing& row : kRoutes) by_kind[std::size_t(row.item)].push_back(row.member.data());
        return by_kind;
    }();
    return kCodes[std::size_t(kind)];
}

inline void send_request(nb::handle self, nb::handle userid, nb::handle head, const char* code, nb::handle item) {
    Owned spec = equityfeed::spec();
    Owned frame =
        call_method<"data">(spec, userid, head, attribute(attribute<"TransCode">(spec), interned(code)), item);
    session::send_on_session(self, frame);
}

void init(nb::handle self);
void start(nb::handle self);
void send_login(nb::handle self);
void end_waiting_queries(nb::handle self);
void close_session(nb::handle self);

void define_queries(SessionClass& cls);
void define_registrations(SessionClass& cls);

void capture_records(nb::module_& m);
void on_message(nb::handle self, nb::handle message);

}  // namespace korvane::bind::quote::equityfeed
