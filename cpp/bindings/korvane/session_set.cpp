// The facade's seven sessions: construction, logout, the error forwarders
// through which sessions report to the user, accounts and `_callback`.
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "korvane/facade.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind::facade {

namespace {

// The order in which logout closes them.
constexpr const char* kCloseOrder[] = {
    "homedesk", "ftrade", "homeledger", "overseasledger", "homefeed", "overseasfeed", "equityfeed",
};

// The version line, where standard output takes it: a closed or broken
// stdout (a pipe whose reader left) fails the print, which must not keep the
// program from making its facade. Interrupt and exit requests pass.
void print_banner() {
    Owned line = plus("The package version is ", str_or_park(names.get<"__version__">()));
    Owned print = imported<"print">("builtins");
    CaughtFailure unprinted;  // let go through the helpers
    try {
        call_or_park(print, line);
    } catch (nb::python_error&) {
        unprinted = caught_failure(Catching::LikeExceptException);
    }
}

void facade_init(nb::handle self) {
    set_attribute(self, interned<"on_error">(), nb::none());
    set_attribute(self, interned<"url">(), nb::none());
    set_attribute(self, interned<"login_status_flag">(), nb::bool_(false));
    set_attribute(self, interned<"test_mode">(), nb::bool_(false));
    set_attribute(self, interned<"_usersettings">(), nb::none());
    set_attribute(self, interned<"logger">(), nb::none());
    set_attribute(self, interned<"webcaller">(), nb::none());
    for (const SessionSlot& slot : kSessions)
        set_attribute(self, interned(slot.attribute), call_or_park(names[slot.class_name]));
    print_banner();
}

// Closes every session even when one close() fails, then the logger, resets
// the login state and raises the first error met; the others are let go
// through the helpers.
void logout(nb::handle self) {
    CaughtFailure first;
    auto attempt = [&](auto&& step) {
        CaughtFailure failure;
        try {
            step();
        } catch (...) {
            failure = caught_failure();
        }
        if (!first) first = std::move(failure);
    };
    attempt([&] {
        if (truthy(attribute<"login_status_flag">(self)))
            call_method<"log">(attribute<"logger">(self), interned<"logout">());
    });
    for (const char* session : kCloseOrder) attempt([&] { call_method<"close">(attribute(self, interned(session))); });
    attempt([&] {
        Owned logger = attribute<"logger">(self);
        if (!logger.is_none()) call_method<"close">(logger);
    });
    set_attribute(self, interned<"login_status_flag">(), nb::bool_(false));
    set_attribute(self, interned<"_usersettings">(), nb::none());
    set_attribute(self, interned<"logger">(), nb::none());
    if (!first) return;
    raise_failure(std::move(first));
    throw nb::python_error();
}

// Sessions report one value; a connect or disconnect callback's failure may
// come with further values, which are appended after a blank each. Joined as
// Python text, so a report UTF-8 cannot carry still reaches the log and the user.
void forward(nb::handle self, const std::string& prefix, nb::handle error, nb::args more) {
    Owned line = plus((prefix + " ").c_str(), str_or_park(error));
    for (nb::handle value : more) line = plus(plus(line, nb::str(" ")), str_or_park(value));
    session::log(self, line);
    session::report(self, line);
}

nb::object get_accounts(nb::handle self) {
    if (!truthy(attribute<"login_status_flag">(self))) return nb::none();
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return nb::none();
    Owned accounts = attribute<"accounts">(settings);
    // list(accounts): iterating a program's object runs its code.
    PyObject* listed = run_or_park([&accounts] { return PySequence_List(accounts.ptr()); });
    if (!listed) throw nb::python_error();
    return nb::steal(listed);
}

void callback(nb::handle self, nb::handle function, nb::args args) {
    if (!truthy(function)) return;
    CaughtFailure failure;
    try {
        // The user's code may let the GIL go: through run_or_park.
        Owned result = Owned::steal(
            korvane::bind::run_or_park([&] { return PyObject_Call(function.ptr(), args.ptr(), nullptr); }));
        if (!result) throw nb::python_error();
        return;
    } catch (nb::python_error&) {
        // An interrupt or exit request is no failure of the callback: it passes on.
        failure = caught_failure(Catching::LikeExceptException);
    }
    // Logged outside the catch block, as every report is.
    call_method<"log">(attribute<"logger">(self), plus("_callback ", str_or_park(failure.exception())));
}
}  // namespace

void define_constructor(KorvaneType& cls) { cls.init(&facade_init, kConstructorHelp); }

void define_logout_and_forwarders(nb::object& cls) {
    cls.attr(interned<"logout">()) = nb::cpp_function(&logout, nb::name("logout"), nb::is_method(), nb::scope(cls));
    for (const SessionSlot& slot : kSessions) {
        std::string name = forwarder_name(slot.attribute);
        cls.attr(interned(name)) = nb::cpp_function(
            [name](nb::handle self, nb::handle error, nb::args more) { forward(self, name, error, more); },
            nb::name(name.c_str()), nb::is_method(), nb::scope(cls), nb::arg("error").none(), nb::arg("args"));
    }
}

void define_account_operations(nb::object& cls) {
    cls.attr(interned<"get_accounts">()) =
        nb::cpp_function(&get_accounts, nb::name("get_accounts"), nb::is_method(), nb::scope(cls));
    cls.attr(interned<"_callback">()) = nb::cpp_function(&callback, nb::name("_callback"), nb::is_method(),
                                                         nb::scope(cls), nb::arg("callback").none(), nb::arg("args"));
}

}  // namespace korvane::bind::facade
