// HomeFeed's life cycle: made, started, closed, logged in on every connect,
// transport errors, switching servers.
#include "quote/homefeed/feed.hpp"
#include "quote/queries.hpp"
#include "quote/subscriptions.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::homefeed {

namespace {

// An answer whose end mark has not come yet is given up: after close(), and
// on a new connection, where the lost one's end marks can never arrive.
void drop_parked_answers(nb::handle self) {
    for (Kind kind : kListOrder) set_attribute(self, interned(attribute_name(kind, "_temp")), nb::none());
}

}  // namespace

void init(nb::handle self) {
    quote::init(self, [&] {
        set_attribute<"on_error">(self, nb::none());
        for (Kind kind : kListOrder)
            set_attribute(self, interned(feedcore::row_of(kind).queue), quote::new_answer_queue());
        for (Kind kind : kListOrder) set_attribute(self, interned(attribute_name(kind, "_temp")), nb::none());
        for (Kind kind : kListOrder) set_attribute(self, interned(attribute_name(kind, "_subscribes")), empty_list());
    });
}

void start(nb::handle self) {
    quote::start(self, names,
                 {"homefeed.txt", "homefeed_default_serverip", "homefeed_default_serverport", "auth_homefeed",
                  "QuoteSpec", "HEAD_REAL", "HEAD_QUERY"},
                 "/Bar");
}

void close_feed(nb::handle self) {
    set_attribute<"_enabled">(self, false);
    drop_parked_answers(self);
    for (Kind kind : kListOrder) set_attribute(self, interned(attribute_name(kind, "_subscribes")), empty_list());
    // The kinds are the program's: their release may run its code.
    call_method<"clear">(quote::registered_as(self));
    // After the client's close: a query that writes later is refused, and one
    // that wrote before has its wait ended.
    session::close_transport(self, &end_waiting_queries);
}

// On every connect: the login frame, then every listed entry registered again.
void login(nb::handle self) {
    drop_parked_answers(self);
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return;  // closing: the settings are gone and nothing is sent
    Owned spec = names.get<"QuoteSpec">();
    session::send_on_session(self, call_method<"connecting">(spec, attribute<"userid">(settings)));
    Owned head = attribute<"REG_ITEM">(spec);
    nb::dict index_kinds = quote::registered_as(self);
    for (Kind kind : kListOrder) {
        const char* x_kind = x_kind_of(kind);
        quote::register_again(self, attr_of(self, kind, "_subscribes"), [&](nb::handle entry) {
            Owned productkind;
            if (kind == Kind::Index) {
                // The entry's hash and equality are the program's code.
                PyObject* known = run_or_park([&] { return PyDict_GetItemWithError(index_kinds.ptr(), entry.ptr()); });
                if (known) productkind = nb::borrow(known);
                else if (PyErr_Occurred()) nb::raise_python_error();
            }
            if (!productkind.is_valid()) productkind = product_kind(entry);
            bool x_form = x_kind && is_x_product(entry);
            if (quote::closed(self)) return;  // the product's kind or length ran user code
            send_request(self, settings, head, x_form ? x_kind : plain_kind_of(kind), productkind, entry, x_form);
        });
    }
}

// A transport error: reported under the throttle first, then logged; an
// on_error that raises leaves the line unwritten.
void on_transport_error(nb::handle self, nb::handle error) {
    if (session::report_due(self, session::wall_clock()) && !attribute<"on_error">(self).is_none())
        report(self, kEvents.error_report + escaped_text_of(error));
    log(self, error);
}

nb::object switch_server(nb::handle self, nb::handle servername) {
    Owned msg011 = attribute<"MSG011">(names.get<"Error">());
    auto refuse = [&] {
        report(self, msg011);
        return tuple_of(false, msg011);
    };
    if (session::refused(self)) return refuse();
    log(self, "set_severbyname " + escaped_text_of(servername) + " begin");
    // Another thread's close() may have dropped the settings since: refused as a closed session.
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return refuse();
    Owned server = call_method<"get">(attribute<"homefeed_server_list">(settings), servername);
    // The name's hash or equality is user code, which may have closed the session.
    if (session::refused(self)) return refuse();
    if (session::equals(server, nb::none())) {
        report(self, "查無主機");
        return tuple_of(false, "查無主機");
    }
    Owned client = attribute<"_tcpclient">(self);
    set_attribute<"host">(client, attribute<"ip">(server));
    set_attribute<"port">(client, attribute<"port">(server));
    call_method<"_connect">(self);
    log(self, "set_severbyname OK");
    return tuple_of(true, "");
}

}  // namespace korvane::bind::quote::homefeed
