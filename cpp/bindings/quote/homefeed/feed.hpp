#pragma once
// The parts of the domestic futures market-data session HomeFeed share: the
// module's names, the session's texts, the kinds in the session's order and
// the quote requests. One file per part: connection.cpp, subscriptions.cpp,
// queries.cpp, incoming.cpp (pushed and answered frames), history_bars.cpp,
// module.cpp (the module, Format and the kinds table the simulator reads).
#include <array>
#include <string>
#include <string_view>

#include <nanobind/stl/string.h>

#include "homefeed/packages.hpp"
#include "quote/feed_session.hpp"

namespace korvane::bind::quote::homefeed {

namespace feedcore = korvane::homefeed;  // the feed's side in cpp/core: kinds, frames, fields

inline session::Globals names;

constexpr session::TcpSessionTexts kTexts = quote::server_texts("homefeed_server_list");
constexpr session::EventTexts kEvents = quote::event_texts(quote::kOnConnected, quote::kOnConnected, false, true);

using feedcore::Kind;

// The kinds in the order the session keeps, registers and resets them.
constexpr std::array<Kind, feedcore::kKindCount> kListOrder{
    Kind::Trade, Kind::HighLow,  Kind::BeforeTrade,    Kind::Open,
    Kind::Index, Kind::BidOffer, Kind::BeforeBidOffer, Kind::Settle,
};

inline std::string attribute_name(Kind kind, const char* suffix) {
    return std::string(feedcore::row_of(kind).prefix) + suffix;
}
inline Owned attr_of(nb::handle self, Kind kind, const char* suffix) {
    return attribute(self, interned(attribute_name(kind, suffix)));
}

// ---------------------------------------------------------------- requests

// An X product: more than five characters, the fifth an "X" in either case.
inline bool is_x_product(nb::handle id) {
    if (length_of(id) <= 5) return false;
    Owned fifth = parked([&] { return PySequence_GetItem(id.ptr(), 4); });
    return session::equals(call_method<"upper">(fifth), nb::str("X"));
}

inline Owned format(const char* member) { return attribute(names.get<"Format">(), interned(member)); }

// One quote request, written at once as one frame, with the user id of `settings`.
inline void send_request(nb::handle self, nb::handle settings, nb::handle head, const char* kind,
                         nb::handle productkind, nb::handle id, bool x_form) {
    Owned spec = names.get<"QuoteSpec">();
    Owned userid = attribute<"userid">(settings);
    Owned frame = x_form ? call_method<"xdata">(spec, userid, head, format(kind), productkind, id)
                         : call_method<"data">(spec, userid, head, format(kind), productkind, id);
    session::send_on_session(self, frame);
}

inline Owned product_kind(nb::handle id) { return call_method<"get_productkind">(names.get<"Common">(), id); }

// The request kinds (Format members) of each kind: the X form where one exists, and the plain one.
inline const char* x_kind_of(Kind kind) {
    std::string_view x = feedcore::row_of(kind).x_request;
    return x.empty() ? nullptr : x.data();
}

inline const char* plain_kind_of(Kind kind) { return feedcore::row_of(kind).request.data(); }

inline constexpr const char* kPair = "Tuple[bool, str]";

void init(nb::handle self);
void start(nb::handle self);
void close_feed(nb::handle self);
void login(nb::handle self);
void end_waiting_queries(nb::handle self);
void on_transport_error(nb::handle self, nb::handle error);
nb::object switch_server(nb::handle self, nb::handle servername);

void define_subscribed_lists(SessionClass& cls);
void define_registrations(SessionClass& cls);
void define_queries(SessionClass& cls);
void define_history_bars(SessionClass& cls);

void prepare_dispatch(nb::module_& m);
void on_message(nb::handle self, nb::handle message);

}  // namespace korvane::bind::quote::homefeed
