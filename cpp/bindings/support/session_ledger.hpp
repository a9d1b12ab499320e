#pragma once
// The account services (domestic and foreign): a function-code web client
// instead of a connection, tested with a HEAD request at start and on a
// server switch; the outcome goes to the callbacks on the caller's thread.
#include <string>

#include <nanobind/nanobind.h>

#include "support/session_state.hpp"

namespace korvane::bind::session {

struct LedgerTexts {
    const char* name;                // settings prefix and log file name, e.g. "homeledger"
    bool log_before_missing_report;  // no default address: log "不允許連線" before reporting it
    bool refuse_only_with_on_error;  // getters answer normally when not permitted and on_error is None
};

inline std::string setting(const LedgerTexts& texts, const char* what) { return std::string(texts.name) + what; }

inline void ledger_init(nb::handle self) {
    for (const char* field : {"on_error", "on_connected", "on_disconnected", "_usersettings", "logger"}) {
        nb::setattr(self, field, nb::none());
    }
    self.attr("_enabled") = false;
}

// One HEAD request; on_connected() on success, else "連線失敗" and on_disconnected().
inline nb::object connection_test(nb::handle self) {
    nb::object response = self.attr("webcaller").attr("connect_test")();
    if (equals(response.attr("ok"), Py_True)) {
        fire(self, "on_connected");
    } else {
        report(self, "連線失敗");
        fire(self, "on_disconnected");
    }
    return response;
}

inline void ledger_start(nb::handle self, const Globals& names, const LedgerTexts& texts) {
    nb::object settings = self.attr("_usersettings");
    std::string address_key = setting(texts, "_default_serverip");
    self.attr("webcaller") = names["WebCaller"](settings.attr(address_key.c_str()), "/WS_GetJson");
    self.attr("logger") = new_logger(names, (std::string(texts.name) + ".txt").c_str());
    self.attr("_enabled") = settings.attr(("auth_" + std::string(texts.name)).c_str());
    self.attr("_limmiter") = names["Limiter"](settings.attr(setting(texts, "_limit_counts").c_str()), 60000);
    if (refused(self)) {
        report(self, "不允許連線");
        return;
    }
    if (equals(settings.attr(address_key.c_str()), Py_None)) {
        if (texts.log_before_missing_report) log(self, "不允許連線");
        report(self, "不允許連線");
        if (!texts.log_before_missing_report) log(self, "不允許連線");
        return;
    }
    nb::object response = connection_test(self);
    log(self, "connect server -" + text_of(settings.attr(address_key.c_str())) + " " + text_of(response));
}

// The guard of get_current_server and get_server_list. A service that was
// never started has nothing to answer with and refuses as well.
inline bool ledger_getter_refused(nb::handle self, const Globals& names, const LedgerTexts& texts,
                                  const char* needed) {
    if (!refused(self)) return false;
    bool reporting = !self.attr("on_error").is_none();
    if (reporting) report(self, names["Error"].attr("MSG011"));
    return reporting || !texts.refuse_only_with_on_error || !nb::hasattr(self, needed) ||
           self.attr(needed).is_none();
}

inline nb::object ledger_current_server(nb::handle self, const Globals& names, const LedgerTexts& texts) {
    if (ledger_getter_refused(self, names, texts, "webcaller")) return not_permitted(names);
    return self.attr("webcaller").attr("url");
}

inline nb::object ledger_server_list(nb::handle self, const Globals& names, const LedgerTexts& texts) {
    if (ledger_getter_refused(self, names, texts, "_usersettings")) return not_permitted(names);
    return self.attr("_usersettings").attr(setting(texts, "_server_list").c_str());
}

// Points the web client at the named server and tests it; the answer is the
// HttpResponse of a second test.
inline nb::object ledger_switch_server(nb::handle self, nb::handle servername, const LedgerTexts& texts) {
    log(self, "set_severbyname " + text_of(servername) + " begin");
    if (refused(self)) {
        report(self, "不允許連線");
        return nb::none();
    }
    nb::object servers = self.attr("_usersettings").attr(setting(texts, "_server_list").c_str());
    nb::object server = servers.attr("get")(servername);
    if (server.is_none()) {
        report(self, "查無主機");
        return nb::bool_(false);
    }
    nb::object webcaller = self.attr("webcaller");
    webcaller.attr("change_url")(server.attr("ip"));
    connection_test(self);
    log(self, "set_severbyname OK");
    return webcaller.attr("connect_test")();
}

inline void ledger_close(nb::handle self) {
    self.attr("_enabled") = false;
    nb::object logger = self.attr("logger");
    if (!logger.is_none()) logger.attr("close")();
}

}  // namespace korvane::bind::session
