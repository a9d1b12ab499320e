#pragma once
// One session operation, as every session runs it: the guards (permission,
// rate, connection, account), the begin line, the work, and a reply record for
// whatever happens. What differs per operation (its name, reply record, report
// texts) is an `Operation` value; the work is the operation's own code.
#include <string>

#include <nanobind/nanobind.h>

#include "limiter/limiter.hpp"
#include "runtime/client_calls.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/pyops.hpp"
#include "session/state.hpp"

namespace korvane::bind::session {

// A request the session turns down before or instead of an answer: the reply's
// error, told to on_error. `code` names the Error text (HomeDesk's errorcode).
struct Refusal {
    nb::object message;
    const char* code = "";
};

// A request turned down without a report: the reply's error only (a product
// the login may not quote, say).
struct Decline {
    nb::object message;
};

// The refusal with the module's Error text `code` ("MSG011", ...).
inline Refusal refusal(const Globals& names, const char* code) {
    return {names.get<"Error">().attr(interned(code)), code};
}

// ---------------------------------------------------------------- guards

// MSG011: the login gives the session no permission (see `refused`).
inline void check_permission(nb::handle self, const Globals& names) {
    if (refused(self)) throw refusal(names, "MSG011");
}

// MSG012: the per-minute request budget is spent.
inline void check_rate(nb::handle self, const Globals& names) {
    nb::object limiter = attribute<"_limmiter">(self);
    if (korvane::limiter::Limiter* own = own_object<korvane::limiter::Limiter>(limiter)) {
        if (!own->try_acquire()) throw refusal(names, "MSG012");
        return;
    }
    if (equals(call_method<"check_count_by_minute">(limiter), Py_False)) throw refusal(names, "MSG012");
}

// MSG014: the session's connection is down; else the connection.
inline nb::object check_connection(nb::handle self, const Globals& names) {
    nb::object client = attribute<"_tcpclient">(self);
    if (const ClientCalls* own = own_client_calls(client)) {
        const int connected = own->connected(client.ptr());
        if (connected < 0) throw nb::python_error();
        if (!connected) throw refusal(names, "MSG014");
        return client;
    }
    if (equals(attribute<"connected">(client), Py_False)) throw refusal(names, "MSG014");
    return client;
}

// The login's settings. close() drops them, so a session closed by another
// thread while an operation runs turns it down as a closed session does (MSG011).
inline nb::object open_settings(nb::handle self, const Globals& names) {
    nb::object settings = attribute<"_usersettings">(self);
    if (settings.is_none()) throw refusal(names, "MSG011");
    return settings;
}

// MSG005: `actno` is not an account of the login; else its account record.
// A plain dict (the login's own) is read without calling its get method.
inline nb::object checked_account(nb::handle self, const Globals& names, nb::handle actno) {
    nb::object accounts = attribute<"accounts">(open_settings(self, names));
    nb::object account;
    if (PyDict_CheckExact(accounts.ptr())) {
        PyObject* found = dict_lookup(accounts, actno);
        if (!found && PyErr_Occurred()) throw nb::python_error();
        account = found ? nb::borrow(found) : nb::none();
    } else {
        account = call_method<"get">(accounts, actno);
    }
    if (account.is_none()) throw refusal(names, "MSG005");
    return account;
}

// ---------------------------------------------------------------- the run

// The texts and reply of one operation.
struct Operation {
    const char* stem;                      // "<stem> -Exception <failure>" in the log
    const char* reply;                     // reply record type, built with ok, error (and data)
    bool with_data = true;                 // the reply record has a data field
    const char* refusal_report = "";       // on_error text before a refusal's message
    const char* failure_report = nullptr;  // on_error text before a failure; the log's when null
    bool report_failure_first = true;      // on_error before the log line
};

// The reply record, made by the type the module holds now (a program may
// have replaced it).
inline nb::object reply(const Globals& names, const Operation& op, bool ok, nb::handle error,
                        nb::handle data = nb::none()) {
    nb::object type = names[op.reply];
    nb::dict fields = empty_dict();
    fields[interned<"ok">()] = nb::bool_(ok);
    fields[interned<"error">()] = error;
    if (op.with_data) fields[interned<"data">()] = data;
    return call_with_keywords(type, nb::tuple(), fields);
}

// Runs `work` (which answers the reply). A Refusal it throws is told to
// on_error and answered with its message, a Decline only answered; any other
// failure is told to on_error and logged, and answered with the exception
// object. Only on_error or the log failing in that step raise. Nothing that
// may run Python code (on_error, the texts, the reply record, which a program
// may replace on the module) runs inside a catch block: a thread the
// interpreter ends at exit there could not park.
template <typename Work>
nb::object run(nb::handle self, const Globals& names, const Operation& op, Work&& work) {
    CaughtFailure caught;
    try {
        nb::object refused, declined;
        try {
            return work();
        } catch (const Refusal& refusal) {
            refused = refusal.message;
        } catch (const Decline& decline) {
            declined = decline.message;
        }
        if (declined.is_valid()) return reply(names, op, false, declined);
        report(self, *op.refusal_report ? plus(op.refusal_report, str_or_park(refused)) : refused);
        return reply(names, op, false, refused);
    } catch (...) {
        caught = caught_failure(Catching::LikeExceptException);
    }
    nb::object failure = caught.exception();
    nb::object detail = str_or_park(failure);
    nb::object logged = plus((std::string(op.stem) + " -Exception ").c_str(), detail);
    nb::object reported = op.failure_report ? plus(op.failure_report, detail) : logged;
    if (op.report_failure_first) report(self, reported);
    log(self, logged);
    if (!op.report_failure_first) report(self, reported);
    return reply(names, op, false, failure);
}

}  // namespace korvane::bind::session
