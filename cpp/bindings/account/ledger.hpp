#pragma once
// The account services (domestic and foreign): a function-code web client
// instead of a connection, tested with a HEAD request at start and on a
// server switch; the outcome goes to the callbacks on the caller's thread.
// Queries and applications share one guarded sequence, one request each.
#include <initializer_list>
#include <string>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "records/native_record.hpp"
#include "records/records.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "session/class.hpp"
#include "session/docs.hpp"
#include "session/operation.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::account {

using namespace korvane::bind::session;  // the ledgers are sessions

struct LedgerTexts {
    const char* name;                // settings prefix and log file name, e.g. "homeledger"
    bool log_before_missing_report;  // no default address: log "不允許連線" before reporting it
    bool refuse_only_with_on_error;  // getters answer normally when not permitted and on_error is None
};

inline std::string setting(const LedgerTexts& texts, const char* what) { return std::string(texts.name) + what; }

// The fields __init__ sets, in this order.
inline void ledger_fields(nb::handle self) {
    for (nb::handle field : {interned<"on_error">(), interned<"on_connected">(), interned<"on_disconnected">(),
                             interned<"_usersettings">(), interned<"logger">()}) {
        set_attribute(self, field, nb::none());
    }
    set_attribute<"_enabled">(self, false);
}

// One HEAD request; on_connected() on success, else "連線失敗" and on_disconnected().
inline Owned connection_test(nb::handle self) {
    Owned response = call_method<"connect_test">(attribute<"webcaller">(self));
    if (equals(attribute<"ok">(response), Py_True)) {
        fire(self, "on_connected");
    } else {
        report(self, "連線失敗");
        fire(self, "on_disconnected");
    }
    return response;
}

inline void ledger_start(nb::handle self, const Globals& names, const LedgerTexts& texts) {
    Owned settings = settings_to_start(self);
    std::string address_key = setting(texts, "_default_serverip");
    set_attribute<"webcaller">(self, call_or_park(names.get<"WebCaller">(), attribute(settings, interned(address_key)),
                                                  interned<"/WS_GetJson">()));
    set_attribute<"logger">(self, new_logger(names, (std::string(texts.name) + ".txt").c_str()));
    set_attribute<"_enabled">(self, attribute(settings, interned("auth_" + std::string(texts.name))));
    set_attribute<"_limmiter">(
        self, call_or_park(names.get<"Limiter">(), attribute(settings, interned(setting(texts, "_limit_counts"))),
                           nb::int_(60000)));
    if (refused(self)) {
        report(self, "不允許連線");
        return;
    }
    if (equals(attribute(settings, interned(address_key)), Py_None)) {
        if (texts.log_before_missing_report) log(self, "不允許連線");
        report(self, "不允許連線");
        if (!texts.log_before_missing_report) log(self, "不允許連線");
        return;
    }
    Owned response = connection_test(self);
    log(self, "connect server -" + escaped_text_of(attribute(settings, interned(address_key))) + " " +
                  escaped_text_of(response));
}

// The guard of get_current_server and get_server_list. A service that was
// never started has nothing to answer with and refuses as well.
inline bool ledger_getter_refused(nb::handle self, const Globals& names, const LedgerTexts& texts, nb::handle needed) {
    if (!refused(self)) return false;
    bool reporting = !attribute<"on_error">(self).is_none();
    if (reporting) report(self, attribute<"MSG011">(names.get<"Error">()));
    // Missing or None alike: nothing to answer with.
    return reporting || !texts.refuse_only_with_on_error || attribute_or(self, needed, Py_None).is_none();
}

inline nb::object ledger_current_server(nb::handle self, const Globals& names, const LedgerTexts& texts) {
    if (ledger_getter_refused(self, names, texts, interned<"webcaller">())) return not_permitted(names);
    return attribute<"url">(attribute<"webcaller">(self)).object();  // the operation's answer
}

inline nb::object ledger_server_list(nb::handle self, const Globals& names, const LedgerTexts& texts) {
    if (ledger_getter_refused(self, names, texts, interned<"_usersettings">())) return not_permitted(names);
    return attribute(attribute<"_usersettings">(self), interned(setting(texts, "_server_list")))
        .object();  // the operation's answer
}

// Points the web client at the named server and tests it; the answer is the
// HttpResponse of a second test.
inline nb::object ledger_switch_server(nb::handle self, nb::handle servername, const LedgerTexts& texts) {
    log(self, "set_severbyname " + escaped_text_of(servername) + " begin");
    auto refuse = [&] {
        report(self, "不允許連線");
        return nb::none();
    };
    if (refused(self)) return refuse();
    Owned servers = attribute(attribute<"_usersettings">(self), interned(setting(texts, "_server_list")));
    Owned server = call_method<"get">(servers, servername);
    // The name's hash or equality is user code, which may have closed the service.
    if (refused(self)) return refuse();
    if (server.is_none()) {
        report(self, "查無主機");
        return nb::bool_(false);
    }
    Owned webcaller = attribute<"webcaller">(self);
    call_method<"change_url">(webcaller, attribute<"ip">(server));
    connection_test(self);
    log(self, "set_severbyname OK");
    return call_method<"connect_test">(webcaller).object();  // the operation's answer
}

// The account service class `name` with the life cycle and server operations
// both services share; `server_list_help` and `switch_server_help` are the help
// texts of get_server_list and set_sever_by_name. `State` is the module's own
// (empty) C++ type: the service keeps all it has in its Python fields.
template <class State>
SessionType<State> ledger_class(nb::module_& m, const char* name, const Globals& names, const LedgerTexts& texts,
                                const char* server_list_help, const char* switch_server_help) {
    const char* callback = "Optional[Callable[[Any, Any], None]]";
    SessionType<State> cls(m, name,
                           {{"on_error", callback}, {"on_connected", callback}, {"on_disconnected", callback}});
    cls.init(&ledger_fields)
        .def("start", [&names, &texts](nb::handle self) { ledger_start(self, names, texts); })
        .def(
            "get_current_server",
            [&names, &texts](nb::handle self) { return ledger_current_server(self, names, texts); },
            current_server_doc(texts.name, "##### 回傳值 str\n網站服務位址；無此服務權限時為 (False, 錯誤訊息)。\n\n"))
        .def(
            "get_server_list", [&names, &texts](nb::handle self) { return ledger_server_list(self, names, texts); },
            server_list_help)
        .def(
            "set_sever_by_name",
            [&texts](nb::handle self, nb::handle servername) { return ledger_switch_server(self, servername, texts); },
            nb::arg("servername").none(), switch_server_help);
    return cls;
}

inline void ledger_close(nb::handle self) {
    set_attribute<"_enabled">(self, false);
    Owned logger = attribute<"logger">(self);
    if (!logger.is_none()) call_method<"close">(logger);
}

// ---------------------------------------------------------------- queries and applications

// One account query or application: its texts and reply, and its function code.
struct LedgerCall {
    Operation operation;
    const char* code;               // function code
    bool error_by_keyword = false;  // a service failure goes to on_error(error=...)
};

// The value's text as format(value, "") writes it: the program's __format__.
inline Owned plain(nb::handle value) {
    nb::handle empty = interned<"">();
    return parked([&] { return PyObject_Format(value.ptr(), empty.ptr()); });
}

// Literal pieces and values joined without separators: ("get_net actno", actno, "  begin").
inline nb::object joined(std::initializer_list<nb::handle> pieces) {
    // The texts the program's __format__ made may be held by the list only.
    Owned parts = empty_list();
    for (nb::handle piece : pieces) {
        Owned text = PyUnicode_Check(piece.ptr()) ? Owned(nb::borrow(piece)) : plain(piece);
        if (PyList_Append(parts.ptr(), text.ptr()) != 0) throw nb::python_error();
    }
    PyObject* text = PyUnicode_Join(interned<"">().ptr(), parts.ptr());
    if (!text) throw nb::python_error();
    return nb::steal(text);
}

// "<stem> -response " and str(response); the session's own web client's
// HttpResponse, holding a whole answer, is written without a Python text in
// between, anything else as the logger writes a text.
inline std::string response_line(const std::string& stem, nb::handle response) {
    std::string line = stem + " -response ";
    if (!native::append_record_str(line, response.ptr())) line += escaped_text_of(response);
    return line;
}

// on_error(message), or on_error(error=message) for the services that name
// it; the user's code may let the GIL go, so through run_or_park.
inline void tell_on_error(nb::handle on_error, nb::handle message, bool by_keyword) {
    static PyObject* const keyword = Py_BuildValue("(s)", "error");  // held for the life of the process
    PyObject* args[] = {nullptr, message.ptr()};
    const std::size_t positional = by_keyword ? 0 : 1;
    PyObject* result = run_or_park([&] {
        return PyObject_Vectorcall(on_error.ptr(), args + 1, positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                   by_keyword ? keyword : nullptr);
    });
    if (!result) throw nb::python_error();
    Py_DECREF(result);
}

// What every query and application runs after the guards (permission, begin
// line, rate, account): body, send line, web call, response line, then
// `answer` (success) or the service's failure.
template <typename BeginLine, typename Body, typename Answer>
nb::object ledger_call(nb::handle self, const Globals& names, const LedgerCall& call, nb::handle actno,
                       BeginLine&& begin_line, Body&& body, Answer&& answer) {
    const std::string stem = call.operation.stem;
    return run(self, names, call.operation, [&]() -> Owned {
        check_permission(self, names);
        log(self, begin_line());
        check_rate(self, names);
        Owned request = body(checked_account(self, names, actno));
        log(self, joined({nb::str((stem + " -send ").c_str()), repr_of(request)}));
        Owned response = call_method<"query">(attribute<"webcaller">(self), nb::str(call.code), request);
        log(self, response_line(stem, response));
        if (truthy(attribute<"ok">(response))) return answer(attribute<"data">(response));
        Owned message = attribute<"errormessage">(response);
        Owned on_error = attribute<"on_error">(self);
        if (!on_error.is_none()) tell_on_error(on_error, message, call.error_by_keyword);
        return reply(names, call.operation, false, message);
    });
}

// One record per answer row, in answer order; other threads get their turns
// while a long answer is converted. The rows (a replaced web client's) and
// the record class (a replaced one) may be the program's code.
inline nb::object records_of(nb::handle rows, nb::handle record_type) {
    nb::list records = empty_list();
    GilBreaks breaks;
    Owned iterator = parked([&] { return PyObject_GetIter(rows.ptr()); });
    while (PyObject* row = run_or_park([&] { return PyIter_Next(iterator.ptr()); })) {
        Owned held = Owned::steal(row);
        records.append(nb::handle(call_or_park(record_type, held)));
        breaks();
    }
    if (PyErr_Occurred()) nb::raise_python_error();
    return records;
}

inline Owned first_row(nb::handle rows) { return item_of(rows, nb::int_(0)); }

// The account queries' success: the reply with one record per row.
inline Owned records_reply(const Globals& names, const LedgerCall& call, const char* record, nb::handle rows) {
    return reply(names, call.operation, true, nb::str(""), records_of(rows, names[record]));
}

inline nb::dict tag_body(std::initializer_list<nb::handle> values) {
    nb::dict body = empty_dict();
    int i = 0;
    for (nb::handle value : values) body[nb::str(("TAG" + std::to_string(i++)).c_str())] = value;
    return body;
}

}  // namespace korvane::bind::account
