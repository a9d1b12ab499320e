// OverseasFeed's life cycle: made, started, logged in on every connect (every
// subscribed contract registered again), closed.
#include "quote/overseasfeed/feed.hpp"
#include "quote/queries.hpp"
#include "quote/subscriptions.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::overseasfeed {

namespace {

// An answer whose end mark has not come yet is given up: after close(), and
// on a new connection, where the lost one's end marks can never arrive.
void drop_parked_answers(nb::handle self) {
    for (const Kind& kind : kKinds) set_attribute(self, interned(kind.slot), nb::none());
}

}  // namespace

void init(nb::handle self) {
    quote::init(self, [&] {
        for (const char* callback : {"on_error", "on_connected", "on_disonnected"})
            set_attribute(self, interned(callback), nb::none());
        for (const Kind& kind : kKinds) set_attribute(self, interned(kind.callback), nb::none());
        for (const Kind& kind : kKinds) set_attribute(self, interned(kind.queue), quote::new_answer_queue());
        for (const Kind& kind : kKinds) set_attribute(self, interned(kind.slot), nb::none());
        set_attribute<"subscribes">(self, empty_list());
    });
}

void start(nb::handle self) {
    quote::start(self, names,
                 {"overseasfeed.txt", "overseasfeed_default_serverip", "overseasfeed_default_serverport",
                  "auth_overseasfeed", "QuoteSpec", "FHEAD_REAL", "FHEAD_QUERY"},
                 "/Bar_fmarket");
}

// On every connect: the login frame, then every subscribed contract
// registered again in list order.
void send_login(nb::handle self) {
    drop_parked_answers(self);
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return;  // closing: the settings are gone and nothing is sent
    session::send_on_session(self, call_method<"connecting">(spec(), attribute<"userid">(settings)));
    Owned head = attribute<"FREG_ITEM">(spec());
    quote::register_again(self, attribute<"subscribes">(self), [&](nb::handle c) {
        Owned exchange = attribute<"exchange">(c), symbol = attribute<"symbol">(c), ym = attribute<"ym">(c),
              cp = attribute<"cp">(c), strike = attribute<"strike">(c);
        if (quote::closed(self)) return;  // reading the contract ran user code
        send_request(self, head, exchange, symbol, ym, cp, strike);
    });
}

void close_session(nb::handle self) {
    set_attribute<"_enabled">(self, false);
    drop_parked_answers(self);
    set_attribute<"subscribes">(self, empty_list());
    // After the client's close: a query that writes later is refused, and one
    // that wrote before has its wait ended.
    session::close_transport(self, &end_waiting_queries);
}

}  // namespace korvane::bind::quote::overseasfeed
