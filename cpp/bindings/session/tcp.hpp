#pragma once
// Start, server selection and close steps shared by the TCP sessions
// (the order session and the three feeds), and the server operations bound
// for a session whose set_sever_by_name answers None when it may not connect.
#include <string>

#include <nanobind/nanobind.h>

#include "session/class.hpp"
#include "session/docs.hpp"
#include "session/operation.hpp"
#include "runtime/allocation.hpp"
#include "runtime/exceptions.hpp"

namespace korvane::bind::session {

struct TcpSessionTexts {
    const char* server_list;         // settings attribute holding the server dictionary
    bool refuse_only_with_on_error;  // getters answer normally when not permitted and on_error is None
    bool switch_refusal_is_msg011;   // set_sever_by_name reports Error.MSG011, else "不允許連線"
    const char* unknown_server;      // report for a name that is not in the list
};

// A new TCPClient on the settings' default address, bound to the session's handlers.
inline Owned new_client(nb::handle self, const Globals& names, nb::handle host, nb::handle port, nb::handle alive,
                        nb::handle heads) {
    nb::dict handlers = empty_dict();
    // Each a bound method, made as it is read: an allocation the collector tracks.
    handlers[interned<"on_connected">()] = attribute<"_tcpclient_on_connected">(self);
    handlers[interned<"on_disonnected">()] = attribute<"_tcpclient_on_disconnected">(self);
    handlers[interned<"on_alive">()] = attribute<"_tcpclient_on_alive">(self);
    handlers[interned<"on_message">()] = attribute<"_tcpclient_on_message">(self);
    handlers[interned<"on_error">()] = attribute<"_tcpclient_on_error">(self);
    return call_with_keywords(names.get<"TCPClient">(), tuple_of(host, port, alive, heads), handlers);
}

inline nb::object head_set(nb::handle first, nb::handle second) {
    PyObject* made = PySet_New(nullptr);
    if (!made) throw nb::python_error();
    nb::set heads = nb::steal<nb::set>(made);
    heads.add(first);
    heads.add(second);
    return heads;
}

// The steps of start() after the client, the permission and the session's own
// objects are in place. Returns true when the session should connect.
inline bool may_connect(nb::handle self) {
    if (refused(self)) return false;
    if (attribute<"host">(attribute<"_tcpclient">(self)).is_none()) {
        report(self, "不允許連線");
        log(self, "不允許連線");
        return false;
    }
    return true;
}

// What a feed's start() does first; per feed its settings' names, its log
// file and its frame specification's class and heads.
struct FeedStart {
    const char* log_file;     // "homefeed.txt"
    const char* server_ip;    // settings attribute of the default server's address
    const char* server_port;  // and of its port
    const char* permission;   // settings attribute that permits the feed
    const char* spec;         // the module's frame specification class
    const char* real_head;    // its heads of pushed and answered frames
    const char* answer_head;
};

// The feed's logger and its connection to the default server (not opened
// yet), and its permission; the settings when the feed may connect, else unset.
inline Owned start_feed(nb::handle self, const Globals& names, const FeedStart& feed) {
    Owned settings = settings_to_start(self);
    set_attribute<"logger">(self, new_logger(names, feed.log_file));
    Owned spec = names[feed.spec];
    Owned alive = call_method<"alive">(spec, interned<"API">());
    set_attribute<"_tcpclient">(self, new_client(self, names, attribute(settings, interned(feed.server_ip)),
                                                 attribute(settings, interned(feed.server_port)), alive,
                                                 head_set(attribute(spec, interned(feed.real_head)),
                                                          attribute(spec, interned(feed.answer_head)))));
    set_attribute<"_enabled">(self, attribute(settings, interned(feed.permission)));
    if (!may_connect(self)) return {};
    return settings;
}

inline void connect(nb::handle self) {
    if (refused(self)) return;
    Owned client = attribute<"_tcpclient">(self);
    log(self, "connecting to server " + escaped_text_of(attribute<"host">(client)) + " " +
                  escaped_text_of(attribute<"port">(client)));
    call_method<"connect">(client);
}

// The guard of get_current_server and get_server_list. Answers true when the
// call is refused; a session that was never started has nothing to answer with
// and refuses as well.
inline bool getter_refused(nb::handle self, const Globals& names, const TcpSessionTexts& texts, nb::handle needed) {
    if (refused(self)) {
        bool reporting = !attribute<"on_error">(self).is_none();
        if (reporting) report(self, attribute<"MSG011">(names.get<"Error">()));
        if (reporting || !texts.refuse_only_with_on_error || needed.is_none()) return true;
    }
    return false;
}

inline nb::object current_server(nb::handle self, const Globals& names, const TcpSessionTexts& texts) {
    Owned client = attribute<"_tcpclient">(self);
    if (getter_refused(self, names, texts, client)) return not_permitted(names);
    return tuple_of(attribute<"host">(client), attribute<"port">(client));
}

inline nb::object server_list(nb::handle self, const Globals& names, const TcpSessionTexts& texts) {
    Owned settings = attribute<"_usersettings">(self);
    if (getter_refused(self, names, texts, settings)) return not_permitted(names);
    return attribute(settings, interned(texts.server_list)).object();
}

inline nb::object refuse_switch(nb::handle self, const Globals& names, const TcpSessionTexts& texts) {
    if (texts.switch_refusal_is_msg011) report(self, attribute<"MSG011">(names.get<"Error">()));
    else report(self, "不允許連線");
    return nb::none();
}

inline nb::object switch_server(nb::handle self, nb::handle servername, const Globals& names,
                                const TcpSessionTexts& texts) {
    log(self, "set_severbyname " + escaped_text_of(servername) + " begin");
    if (refused(self)) return refuse_switch(self, names, texts);
    Owned servers = attribute(attribute<"_usersettings">(self), interned(texts.server_list));
    Owned server = call_method<"get">(servers, servername);
    // The name's hash or equality is user code, which may have closed the session.
    if (refused(self)) return refuse_switch(self, names, texts);
    if (server.is_none()) {
        report(self, texts.unknown_server);
        return nb::bool_(false);
    }
    Owned client = attribute<"_tcpclient">(self);
    set_attribute<"host">(client, attribute<"ip">(server));
    set_attribute<"port">(client, attribute<"port">(server));
    call_method<"_connect">(self);
    log(self, "set_severbyname OK");
    return nb::bool_(true);
}

// get_subscribe: the session's own subscription list, None when not permitted.
inline nb::object subscribe_list(nb::handle self) {
    if (refused(self)) return nb::none();
    Owned subscribes = attribute<"subscribes">(self);
    log(self, "get_subscribe begin");
    log(self, "get_subscribe " + std::to_string(length_of(subscribes)));
    return std::move(subscribes).object();
}

// Drops the settings before closing the client, then closes the logger; both
// stay referenced, so a second close() closes them again. `after` (a feed's
// end of the queries waiting on the connection) runs last, and also when
// either close() raises, which then passes on (the client's leaving the
// logger open).
inline void close_transport(nb::handle self, void (*after)(nb::handle) = nullptr) {
    set_attribute<"_usersettings">(self, nb::none());
    CaughtFailure failed;
    try {
        Owned client = attribute<"_tcpclient">(self);
        if (!client.is_none()) call_method<"close">(client);
        Owned logger = attribute<"logger">(self);
        if (!logger.is_none()) call_method<"close">(logger);
    } catch (nb::python_error&) {
        failed = caught_failure();
    }
    // Outside the catch block: the step may run Python code.
    if (after) after(self);
    if (!failed) return;
    raise_failure(std::move(failed));
    throw nb::python_error();
}

// The server operations of a TCP session whose set_sever_by_name answers
// None when the session may not connect: get_current_server,
// get_server_list and set_sever_by_name, documented under the session's
// name. The globals and texts given live as long as the module.
inline void def_server_operations(SessionClass& cls, const Globals& names, const TcpSessionTexts& texts,
                                  const char* name) {
    cls.def(
           "get_current_server", [&names, &texts](nb::handle self) { return current_server(self, names, texts); },
           current_server_doc(name, ""))
        .def(
            "get_server_list", [&names, &texts](nb::handle self) { return server_list(self, names, texts); },
            server_list_doc(name))
        .def(
            "set_sever_by_name",
            [&names, &texts](nb::handle self, nb::handle servername) {
                return switch_server(self, servername, names, texts);
            },
            nb::arg("servername").none(), switch_server_doc(name, kSwitchResultOrNone));
}

}  // namespace korvane::bind::session
