// EquityFeed's life cycle: made, started, logged in on every connect (every
// listed item registered again under each of its kinds), closed.
#include "quote/equityfeed/feed.hpp"
#include "quote/queries.hpp"
#include "quote/subscriptions.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::equityfeed {

void init(nb::handle self) {
    quote::init(self, [&] {
        for (const char* callback : {"on_error", "on_connected", "on_disonnected"})
            set_attribute(self, interned(callback), nb::none());
        // The listed kinds' callbacks first, then the over-the-counter ones.
        for (bool otc : {false, true}) {
            for (const Routing& row : kRoutes)
                if ((row.item == OtcStock || row.item == OtcIndex) == otc)
                    set_attribute(self, interned(row.callback), nb::none());
        }
        for (const char* queue : kQueues) set_attribute(self, interned(queue), quote::new_answer_queue());
        set_attribute<"subscribes">(self, empty_list());
    });
}

void start(nb::handle self) {
    quote::start(self, names,
                 {"equityfeed.txt", "equityfeed_default_serverip", "equityfeed_default_serverport", "auth_equityfeed",
                  "EquityFeedSpec", "HEAD_REAL", "HEAD_REPLY"});
}

// On every connect: the login frame, then every listed item registered again
// under each kind it was registered as.
void send_login(nb::handle self) {
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return;  // closing: the settings are gone and nothing is sent
    Owned userid = attribute<"userid">(settings);
    session::send_on_session(self, call_method<"connecting">(spec(), userid));
    nb::dict kinds = quote::registered_as(self);
    Owned head = attribute<"REG_ITEM">(spec());
    quote::register_again(self, attribute<"subscribes">(self), [&](nb::handle item) {
        Owned registered = call_method<"get">(kinds, item, empty_list());
        for (Owned kind : items_of(registered)) {
            for (const char* code : codes_of(static_cast<ItemKind>(nb::cast<long>(kind))))
                send_request(self, userid, head, code, item);
        }
    });
}

void close_session(nb::handle self) {
    set_attribute<"_enabled">(self, false);
    set_attribute<"subscribes">(self, empty_list());
    // The kinds are the program's: their release may run its code.
    call_method<"clear">(quote::registered_as(self));
    // After the client's close: a query that writes later is refused, and one
    // that wrote before has its wait ended.
    session::close_transport(self, &end_waiting_queries);
}

}  // namespace korvane::bind::quote::equityfeed
