#pragma once
// The connection events of a TCP session: the four handlers its TCPClient
// calls on its own thread, the throttled disconnect and connection-error
// reports, and `_callback`, which fires the user's connect and disconnect
// callbacks.
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "runtime/exceptions.hpp"
#include "runtime/method.hpp"
#include "session/class.hpp"
#include "session/operation.hpp"

namespace korvane::bind::session {

struct EventTexts {
    const char* connect_failure_report;  // prefix of the on_error text when the connect steps fail
    const char* connect_failure_log;     // prefix of the log line for the same failure
    const char* error_report;            // prefix of a connection-error report
    bool callback_failure_as_text;       // _callback hands on_error the failure's text, not the exception
    bool callback_declares_none;         // _callback declares its result (None)
};

// Sends what a session writes on every connect (login frame, registrations).
using LoginStep = void (*)(nb::handle self);
// What a session gives up when its connection is lost (the feeds: the
// queries waiting for an answer on it).
using LostStep = void (*)(nb::handle self);

inline double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Drops the pending error when `except Exception` would catch it; an
// interrupt or exit request is raised on.
inline void drop_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) nb::raise_python_error();
    korvane::bind::drop_error();
}

// intervalSeconds as a number; a login answer may carry it as numeric text.
// None when it is text that reads as no number.
inline Owned report_interval(nb::handle settings) {
    Owned interval = attribute<"intervalSeconds">(settings);
    if (!PyUnicode_Check(interval.ptr())) return interval;
    PyObject* number = PyFloat_FromString(interval.ptr());
    if (number) return nb::steal(number);
    drop_ordinary_error();
    return nb::none();
}

// A report may go out when no "disconnected" report is outstanding and more
// than intervalSeconds passed since the stamp. A stamp later than now means
// the machine's clock was set back: counted as long past, or reports would
// stay silent for as long as the clock moved. After close() the settings are
// gone and nothing is reported.
inline bool report_due(nb::handle self, double now) {
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none() || truthy(attribute<"last_disconnect_status">(self))) return false;
    double stamp = float_value(attribute<"last_disconnect_seconds">(self));
    if (stamp > now) return true;
    // An interval that is no number throttles nothing: failing here, on the
    // transport's thread, skipped on_disonnected and every report.
    Owned interval = report_interval(settings);
    if (interval.is_none()) return true;
    nb::object elapsed = nb::float_(now - stamp);
    int due = run_or_park([&] { return PyObject_RichCompareBool(elapsed.ptr(), interval.ptr(), Py_GT); });
    if (due < 0) drop_ordinary_error();
    return due != 0;
}

// Runs `body`; a failure Python's `except Exception` would catch, or a C++
// failure, goes to `on_failure` as the exception object; anything else
// (KeyboardInterrupt, SystemExit) passes.
template <typename Body, typename OnFailure>
void guard_exceptions(Body&& body, OnFailure&& on_failure) {
    CaughtFailure caught;
    try {
        body();
        return;
    } catch (...) {
        caught = caught_failure(Catching::LikeExceptException);
    }
    nb::object failure = caught.exception();
    on_failure(failure);
    let_go(failure);
}

// "tcpclient_on_message -Exception <detail>" to on_error, then to the log. A
// failing on_error is itself logged, so the rest of the frame still goes out.
inline void report_message_failure(nb::handle self, const std::string& detail, Describe describe = text_of) {
    std::string message = "tcpclient_on_message -Exception " + detail;
    CaughtFailure failed;
    try {
        report(self, message);
    } catch (nb::python_error&) {
        failed = caught_failure(Catching::LikeExceptException);
    }
    // Logged outside the catch block: a replaced logger is the program's code.
    if (failed) log(self, "tcpclient_on_message -Exception " + describe(str_or_park(failed.exception())));
    log(self, message);
}

// Runs one step of a received frame; what Python's `except Exception` would
// catch, or a C++ failure, is reported and the frame goes on.
template <typename Step>
void guard_message(nb::handle self, Step&& step, Describe describe = text_of) {
    CaughtFailure caught;
    try {
        step();
        return;
    } catch (...) {
        caught = caught_failure(Catching::LikeExceptException);
    }
    nb::object failure = caught.exception();
    report_message_failure(self, describe(str_or_park(failure)), describe);
    let_go(failure);
}

// What one received frame delivers (its packages, an order's reply and fill)
// goes out whole: an interrupt or exit request (KeyboardInterrupt, SystemExit)
// raised by the user's code does not take the frame's later deliveries with
// it. The first one raised is passed on once the frame is through, as it was
// at once before.
class FrameInterrupt {
public:
    // Runs `step`; an error it lets through (steps guard the others) is held.
    template <typename Step>
    void run(Step&& step) {
        CaughtFailure caught;
        try {
            step();
        } catch (nb::python_error&) {
            caught = caught_failure();
        }
        // A later one is let go here, outside the catch block.
        if (caught && !held_) held_ = std::move(caught);
    }

    // One package's step, guarded as guard_message guards it.
    template <typename Step>
    void guard(nb::handle self, Step&& step, Describe describe = text_of) {
        run([&] { guard_message(self, std::forward<Step>(step), describe); });
    }

    // After the frame's last delivery.
    void pass_on() {
        if (!held_) return;
        raise_failure(std::move(held_));
        throw nb::python_error();
    }

private:
    CaughtFailure held_;
};

// A connection the session could not log in on for want of memory would take
// orders and subscriptions the server ignores: the MemoryError goes back to
// the client, which gives the connection up and makes it again.
inline void on_connected(nb::handle self, nb::handle error, const EventTexts& texts, LoginStep login) {
    bool logged_in = false;
    guard_exceptions(
        [&] {
            log(self, error);
            set_attribute<"last_disconnect_status">(self, false);
            login(self);
            logged_in = true;
            Owned callback = attribute<"on_connected">(self);
            if (!callback.is_none()) call_method<"_callback">(self, callback);
        },
        [&](nb::handle failure) {
            std::string detail = text_of(failure);
            report(self, texts.connect_failure_report + detail);
            log(self, texts.connect_failure_log + detail);
            if (logged_in || !PyErr_GivenExceptionMatches(failure.ptr(), PyExc_MemoryError)) return;
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.ptr())), failure.ptr());
            throw nb::python_error();
        });
}

inline void on_disconnected(nb::handle self, nb::handle error, LostStep lost) {
    if (lost) lost(self);
    log(self, error);
    if (equals(attribute<"last_disconnect_seconds">(self), nb::int_(0))) {
        set_attribute<"last_disconnect_seconds">(self, wall_clock());
    }
    if (report_due(self, wall_clock())) {
        report(self, "disconnected");
        set_attribute<"last_disconnect_seconds">(self, wall_clock());
        set_attribute<"last_disconnect_status">(self, true);
    }
    Owned callback = attribute<"on_disonnected">(self);
    if (!callback.is_none()) call_method<"_callback">(self, callback);
}

inline void on_error(nb::handle self, nb::handle error, const EventTexts& texts) {
    log(self, error);
    if (report_due(self, wall_clock()) && !attribute<"on_error">(self).is_none()) {
        report(self, texts.error_report + text_of(error));
    }
}

inline void run_callback(nb::handle self, nb::handle callback, nb::args args, const EventTexts& texts) {
    if (!truthy(callback)) return;
    guard_exceptions(
        [&] {
            PyObject* result = run_or_park([&] { return PyObject_Call(callback.ptr(), args.ptr(), nullptr); });
            if (!result) throw nb::python_error();
            Py_DECREF(result);
        },
        [&](nb::handle failure) {
            Owned on_error = attribute<"on_error">(self);
            if (!truthy(on_error)) return;
            if (texts.callback_failure_as_text) call_or_park(on_error, str_of(text_of(failure)));
            else call_or_park(on_error, failure);
        });
}

inline constexpr const char* kCallbackDoc =
    "引發註冊事件\n\n"
    "##### 參數\n"
    "| 參數 | 型別 | 說明 |\n"
    "|---|---|---|\n"
    "| callback | function | 引發function |\n"
    "| *args | Any | 參數 |\n";

// Defines `_tcpclient_on_connected`, `_tcpclient_on_disconnected`,
// `_tcpclient_on_alive`, `_tcpclient_on_error` and `_callback`, in this order.
inline void def_connection_events(SessionClass& cls, const EventTexts& texts, LoginStep login,
                                  LostStep lost = nullptr) {
    cls.def(
           "_tcpclient_on_connected",
           [texts, login](nb::handle self, nb::handle error) { on_connected(self, error, texts, login); },
           nb::arg("error").none())
        .def(
            "_tcpclient_on_disconnected",
            [lost](nb::handle self, nb::handle error) { on_disconnected(self, error, lost); }, nb::arg("error").none())
        .def(
            "_tcpclient_on_alive", [](nb::handle self, nb::handle error) { log(self, error); }, nb::arg("error").none())
        .def(
            "_tcpclient_on_error", [texts](nb::handle self, nb::handle error) { on_error(self, error, texts); },
            nb::arg("error").none())
        .def(
            "_callback",
            [texts](nb::handle self, nb::handle callback, nb::args args) { run_callback(self, callback, args, texts); },
            nb::arg("callback").none(), nb::arg("args"));
    // Its help starts with its purpose, as the public operations' do.
    describe_operation(cls.type(), "_callback", "def _callback(self, callback: object | None, *args: object) -> None",
                       kCallbackDoc, texts.callback_declares_none ? Annotations::ResultOnly : Annotations::Undeclared);
}

}  // namespace korvane::bind::session
