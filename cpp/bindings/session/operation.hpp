#pragma once
// What every session reads and writes the same way (its permission flag, its
// error reports, its log, the names its module imported), and one session
// operation as every session runs it: the guards (permission, rate,
// connection, account), the begin line, the work, and a reply record for
// whatever happens; the frames it writes on its connection. What differs per
// operation (its name, reply record, report texts) is an `Operation` value;
// the work is the operation's own code.
#include <cstddef>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "limiter/limiter.hpp"
#include "logger/background_logger.hpp"
#include "records/released_later.hpp"
#include "runtime/allocation.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/log_line.hpp"
#include "runtime/names.hpp"
#include "runtime/namespace_names.hpp"
#include "runtime/published_calls.hpp"
#include "runtime/pyops.hpp"
#include "runtime/text.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

// The session module's namespace: the names its wholesale imports brought in
// are read from there at each use, as module globals are.
class Globals {
public:
    void bind(nb::module_& m) { module_ = m; }
    // A name a table holds.
    Owned operator[](const char* name) const { return attribute(module_, interned(name)); }
    // A name written in the code: found in the namespace as a global is (read
    // again for nothing while the namespace is unchanged), unless it is missing there.
    template <NameText Name>
    Owned get() const {
        static NamespaceName global;
        PyObject* key = korvane::bind::interned<Name>().ptr();
        if (PyObject* found = global.find(PyModule_GetDict(module_.ptr()), key)) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
        return attribute(module_, key);
    }

private:
    nb::handle module_;
};

using korvane::bind::equals;
using korvane::bind::truthy;

// Not permitted when `_enabled == False` by Python's comparison: False and 0
// refuse, None and every other value permit.
inline bool refused(nb::handle self) { return equals(attribute<"_enabled">(self), Py_False); }

using korvane::bind::str_of;

// callable(*args, **keywords) through run_or_park: a class or function the
// program may have replaced on a module or session (a reply record type, the
// TCPClient a session makes) is its code.
inline Owned call_with_keywords(nb::handle callable, nb::handle args, nb::handle keywords) {
    return parked([&] { return PyObject_Call(callable.ptr(), args.ptr(), keywords.ptr()); });
}

// on_error(message), skipped when on_error is None. The user's callbacks
// may let the GIL go (a print, a file written), so they are called through
// call_or_park.
inline void report(nb::handle self, nb::handle message) {
    Owned on_error = attribute<"on_error">(self);
    if (!on_error.is_none()) call_or_park(on_error, message);
}
inline void report(nb::handle self, const std::string& message) { report(self, str_of(message)); }

using korvane::bind::length_of;

// The failure's text as text_of gives it.
inline std::string failure_text(nb::handle failure) { return text_of(failure); }

// Calls the user's callback attribute without arguments when it is set.
inline void fire(nb::handle self, const char* callback) {
    Owned function = attribute(self, interned(callback));
    if (!function.is_none()) call_or_park(function);
}

// The C++ object of a session's own helper (logger, limiter), or null when
// `object` is anything else (a replacement or a subclass, whose methods are
// then called as usual).
template <class Own>
Own* own_object(nb::handle object) {
    static nb::handle own_type;  // the class its module registered, once it has
    if (!own_type.is_valid()) own_type = nb::type<Own>();
    if (!own_type.is_valid() || Py_TYPE(object.ptr()) != reinterpret_cast<PyTypeObject*>(own_type.ptr()) ||
        !nb::inst_ready(object))
        return nullptr;
    return nb::inst_ptr<Own>(object);
}

inline korvane::logger::BackgroundLogger* own_logger(nb::handle logger) {
    return own_object<korvane::logger::BackgroundLogger>(logger);
}

// One log line. Before the first start the session has no logger and the
// line is dropped.
inline void log(nb::handle self, nb::handle value) {
    Owned logger = attribute<"logger">(self);
    if (!logger.is_none()) call_method<"log">(logger, value);
}
// A line (UTF-8) goes to the session's own logger without becoming a Python
// text; a line built for it is queued as it is, without a copy.
inline void log_to(nb::handle logger, std::string line) {
    if (logger.is_none()) return;
    if (korvane::logger::BackgroundLogger* own = own_logger(logger)) {
        log_line(*own, std::move(line));
        return;
    }
    call_method<"log">(logger, str_of(line));
}
inline void log(nb::handle self, std::string line) { log_to(attribute<"logger">(self), std::move(line)); }

// As os.getcwd() gives it: the logger encodes it back for the file system.
// os.getcwd lets the GIL go: through call_or_park.
inline Owned logs_directory() { return plus(call_or_park(imported<"getcwd">("os")), nb::str("/logs")); }

// A new BackgroundLogger for <cwd>/logs/<file_name>.
inline Owned new_logger(const Globals& names, const char* file_name) {
    nb::dict keywords = empty_dict();
    keywords[interned<"log_file_name">()] = file_name;
    return call_with_keywords(names.get<"BackgroundLogger">(), tuple_of(logs_directory()), keywords);
}

// The login's settings, which start() reads first. A session started by hand
// before any login has none: that is said plainly, before anything is made,
// rather than as a missing attribute of None.
inline Owned settings_to_start(nb::handle self) {
    Owned settings = attribute<"_usersettings">(self);
    if (!settings.is_none()) return settings;
    PyErr_SetString(PyExc_AttributeError,
                    (type_name_of(self) + ".start() needs the login's settings in _usersettings, which is None: "
                                          "Korvane.login() sets them and starts the session")
                        .c_str());
    nb::raise_python_error();
}

// The pair (False, Error.MSG011) with which a session without permission answers.
inline nb::object not_permitted(const Globals& names) {
    return tuple_of(false, attribute<"MSG011">(names.get<"Error">()));
}

using korvane::bind::text_of;

// How a value is written into a report or log line: `text_of`, or a session's own form.
using Describe = std::string (*)(nb::handle);

// A request the session turns down before or instead of an answer: the reply's
// error, told to on_error. `code` names the Error text (HomeDesk's errorcode).
struct Refusal {
    // A value of the program's (the module's Error text), or one the library made.
    Refusal(Owned message, const char* code = "") : message(std::move(message)), code(code) {}
    Refusal(nb::object message, const char* code = "") : message(std::move(message)), code(code) {}

    Owned message;
    const char* code;
};

// A request turned down without a report: the reply's error only (a product
// the login may not quote, say).
struct Decline {
    Decline(Owned message) : message(std::move(message)) {}
    Decline(nb::object message) : message(std::move(message)) {}

    Owned message;
};

// The refusal with the module's Error text `code` ("MSG011", ...).
inline Refusal refusal(const Globals& names, const char* code) {
    return {attribute(names.get<"Error">(), interned(code)), code};
}

// ---------------------------------------------------------------- guards

// MSG011: the login gives the session no permission (see `refused`).
inline void check_permission(nb::handle self, const Globals& names) {
    if (refused(self)) throw refusal(names, "MSG011");
}

// MSG012: the per-minute request budget is spent.
inline void check_rate(nb::handle self, const Globals& names) {
    Owned limiter = attribute<"_limmiter">(self);
    if (korvane::limiter::Limiter* own = own_object<korvane::limiter::Limiter>(limiter)) {
        if (!own->try_acquire()) throw refusal(names, "MSG012");
        return;
    }
    if (equals(call_method<"check_count_by_minute">(limiter), Py_False)) throw refusal(names, "MSG012");
}

// MSG014: the session's connection is down; else the connection.
inline Owned check_connection(nb::handle self, const Globals& names) {
    Owned client = attribute<"_tcpclient">(self);
    if (const ClientCalls* own = own_client_calls(client)) {
        const int connected = own->connected(client.ptr());
        if (connected < 0) throw nb::python_error();
        if (!connected) throw refusal(names, "MSG014");
        return client;
    }
    if (equals(attribute<"connected">(client), Py_False)) throw refusal(names, "MSG014");
    return client;
}

// Writes one whole frame on a session's connection `client`: `client.socket.sendall(frame)`.
inline void send_frame(nb::handle client, nb::handle frame) {
    if (const ClientCalls* own = own_client_calls(client)) {
        if (own->send(client.ptr(), frame.ptr()) < 0) throw nb::python_error();
        return;
    }
    Owned socket = attribute<"socket">(client);
    call_method<"sendall">(socket, frame);
    native::release_now(socket.release().ptr());  // sendall may have replaced it: maybe the last reference
}

// Writes one whole frame on the session's own connection, `self._tcpclient`.
// The write may run the program's code, which may replace the client: the
// reference read here may then be the last.
inline void send_on_session(nb::handle self, nb::handle frame) {
    Owned client = attribute<"_tcpclient">(self);
    send_frame(client, frame);
    native::release_now(client.release().ptr());
}

// The login's settings. close() drops them, so a session closed by another
// thread while an operation runs turns it down as a closed session does (MSG011).
inline Owned open_settings(nb::handle self, const Globals& names) {
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) throw refusal(names, "MSG011");
    return settings;
}

// MSG005: `actno` is not an account of the login; else its account record.
// A plain dict (the login's own) is read without calling its get method.
inline Owned checked_account(nb::handle self, const Globals& names, nb::handle actno) {
    Owned accounts = attribute<"accounts">(open_settings(self, names));
    Owned account;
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
inline Owned reply(const Globals& names, const Operation& op, bool ok, nb::handle error, nb::handle data = nb::none()) {
    Owned type = names[op.reply];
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
        Owned refused, declined;
        try {
            // The answer, handed on to the interpreter.
            return Owned(work()).object();
        } catch (const Refusal& refusal) {
            refused = refusal.message;
        } catch (const Decline& decline) {
            declined = decline.message;
        }
        if (declined.is_valid()) return reply(names, op, false, declined).object();
        report(self, *op.refusal_report ? plus(op.refusal_report, str_or_park(refused)) : refused);
        return reply(names, op, false, refused).object();
    } catch (...) {
        caught = caught_failure(Catching::LikeExceptException);
    }
    Owned failure = caught.exception();
    Owned detail = str_or_park(failure);
    Owned logged = plus((std::string(op.stem) + " -Exception ").c_str(), detail);
    Owned reported = op.failure_report ? plus(op.failure_report, detail) : logged;
    if (op.report_failure_first) report(self, reported);
    log(self, logged);
    if (!op.report_failure_first) report(self, reported);
    return reply(names, op, false, failure).object();
}

}  // namespace korvane::bind::session
