#pragma once
// What the feeds' get_history_bardata share: the exchange with the history
// bar service and the steps around it.
#include <exception>
#include <string>

#include <nanobind/nanobind.h>

#include "runtime/exceptions.hpp"
#include "runtime/json_values.hpp"
#include "session/operation.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

namespace detail {

// The service's answer: the parsed body, or the message of a failure that the
// service or the body reported (then `body` is unset).
struct BarAnswer {
    nb::object body;
    Owned failure;
};

// Asks the session's technical analysis client for `route` and logs the answer.
// A session whose start found no server address made no client: it answers
// the text start reported then, not the missing attribute's. One closed since
// its permission check is refused (MSG011).
inline BarAnswer ask_bar_service(nb::handle self, const session::Globals& names, const std::string& route,
                                 session::Describe describe = text_of) {
    // As hasattr() asks: any failure of the read counts as no client.
    if (!attribute_or(self, interned<"technicalanalysisclient">(), nb::handle()).is_valid())
        return {nb::object(), str_of("不允許連線")};
    Owned token = attribute<"technical_analysis_token">(session::open_settings(self, names));
    Owned client = attribute<"technicalanalysisclient">(self);
    Owned answer = call_method<"get">(client, str_of(route), nb::none(), token);
    session::log(self, "get_history_bardata -response " + describe(answer));
    if (!truthy(attribute<"ok">(answer))) return {nb::object(), attribute<"errormessage">(answer)};
    nb::object body = json_loads(attribute<"content">(attribute<"data">(answer)));
    if (!truthy(body["success"])) return {nb::object(), nb::borrow(body["message"])};
    return {std::move(body), {}};
}

}  // namespace detail

// a > b by Python's comparison.
inline bool greater(nb::handle a, nb::handle b) {
    int result = run_or_park([&] { return PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT); });
    if (result < 0) nb::raise_python_error();
    return result == 1;
}

namespace detail {

// datetime.date, imported with the feed's module: an import made inside a
// call runs the import system's Python code.
inline nb::handle g_date_type;

}  // namespace detail

// At module set-up.
inline void import_date_type() {
    detail::g_date_type = nb::object(nb::module_::import_("datetime").attr(interned<"date">())).release();
}

namespace detail {

// Whether `value` is a date or a date-time (its class may say so in code of its own).
inline bool is_date(nb::handle value) {
    int found = run_or_park([&] { return PyObject_IsInstance(value.ptr(), g_date_type.ptr()); });
    if (found < 0) nb::raise_python_error();
    return found == 1;
}

// enddate - startdate. Values that are no dates (texts, None) fail with a
// message that names the two arguments, not only the operand types; two
// dates that cannot be subtracted (one with a time zone, one without) keep
// the interpreter's own message, which says why.
inline Owned date_span(nb::handle startdate, nb::handle enddate) {
    PyObject* span = run_or_park([&] { return PyNumber_Subtract(enddate.ptr(), startdate.ptr()); });
    if (span) return nb::steal(span);
    {
        CaughtFailure subtraction;
        try {
            nb::raise_python_error();
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            subtraction = caught_failure();
        }
        if (is_date(startdate) && is_date(enddate)) {
            raise_failure(std::move(subtraction));
            throw nb::python_error();
        }
    }  // let go here, before the error that replaces it
    std::string message = "startdate and enddate must be datetime objects, not " + type_name_of(startdate) + " and " +
                          type_name_of(enddate);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    nb::raise_python_error();
}

// span.total_seconds() / 60.
inline Owned minutes_of(nb::handle span) {
    Owned seconds = call_method<"total_seconds">(span);
    nb::object sixty = nb::int_(60);
    PyObject* minutes = run_or_park([&] { return PyNumber_TrueDivide(seconds.ptr(), sixty.ptr()); });
    if (!minutes) nb::raise_python_error();
    return nb::steal(minutes);
}

}  // namespace detail

// A history-bar request: the permission check, the begin line, the count (at
// most 100) and the date range (at most 100 days, or 100 minutes for minute
// bars), then the service's answer as the reply's bars. Refusals are reported;
// failures reported and logged. What differs per feed is `query`: its
// interval, startdate and enddate, begin_line(), wanted() (the count as a
// number, unset when it is none), route() and bars(body, wanted).
template <class Query>
nb::object history_bar_query(nb::handle self, const session::Globals& names, const Query& query,
                             session::Describe describe) {
    Owned reply_type = names.get<"BarDataResponse">();
    // The reply, handed on to the interpreter.
    auto reply = [&](bool ok, nb::handle error, nb::handle data) {
        nb::dict fields = empty_dict();
        fields[interned<"ok">()] = nb::bool_(ok);
        fields[interned<"error">()] = error;
        fields[interned<"data">()] = data;
        return session::call_with_keywords(reply_type, nb::tuple(), fields).object();
    };
    auto fail = [&](const std::string& message, nb::handle error) {
        session::report(self, message);
        session::log(self, message);
        return reply(false, error, nb::none());
    };
    // Reported without a log line, inside the guard: an on_error that raises
    // here ends in the guard like any other failure.
    auto refuse = [&](const char* message) {
        session::report(self, message);
        return reply(false, nb::str(message), nb::none());
    };
    auto as_closed = [&] {
        Owned msg011 = attribute<"MSG011">(names.get<"Error">());
        session::report(self, msg011);
        return reply(false, msg011, nb::none());
    };
    // What failed, kept by the catch blocks and told after them: the failure's
    // text, on_error and the log may be the program's code.
    CaughtFailure caught;
    std::string cpp_failure;
    try {
        if (session::refused(self)) return as_closed();
        session::log(self, query.begin_line());
        Owned wanted = query.wanted();
        if (!wanted.is_valid()) return refuse("查詢筆數請輸入數字");
        if (greater(wanted, nb::int_(100))) return refuse("查詢不可超過100筆");
        Owned span = detail::date_span(query.startdate, query.enddate);
        if (equals(query.interval, nb::str("D"))) {
            if (greater(attribute<"days">(span), nb::int_(100))) return refuse("查詢日K時指定的日期範圍超過100天");
        } else if (greater(detail::minutes_of(span), nb::int_(100))) {
            return refuse("查詢分K時指定的日期範圍超過100分鐘");
        }
        detail::BarAnswer answer;
        bool closed_meanwhile = false;
        try {
            answer = detail::ask_bar_service(self, names, query.route(), describe);
        } catch (const session::Refusal&) {
            closed_meanwhile = true;
        }
        if (closed_meanwhile) return as_closed();  // another thread's close() came after the check
        if (answer.failure.is_valid())
            return fail("get_history_bardata -Error " + describe(answer.failure), answer.failure);
        return reply(true, nb::str(""), query.bars(answer.body, wanted));
    } catch (nb::python_error&) {
        caught = caught_failure(Catching::LikeExceptException);
    } catch (const std::exception& e) {
        cpp_failure = e.what();
    }
    if (!caught) return fail("get_history_bardata -Exception " + cpp_failure, nb::str(cpp_failure.c_str()));
    Owned message = str_or_park(caught.exception());
    return fail("get_history_bardata -Exception " + describe(message), message);
}

}  // namespace korvane::bind::quote
