// korvane.core.limiter: the request-rate limiter of the order session and the
// account services.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/text.hpp"

#include "convert/numbers.hpp"
#include "limiter/limiter.hpp"

namespace nb = nanobind;

namespace {

// Settings values arrive as the login answer carries them: a number or numeric text.
long long whole_number(nb::handle value, const char* what) {
    // bool is refused before the int check, since True would otherwise pass as 1; None is refused
    // as well.
    if (PyBool_Check(value.ptr()) || value.is_none())
        throw nb::type_error((std::string(what) + " must be a whole number").c_str());
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // Values past long long, e.g. 2**63, raise ValueError.
        if (overflow) throw nb::value_error((std::string(what) + " is out of range").c_str());
        return number;
    }
    if (PyFloat_Check(value.ptr())) {
        const double number = PyFloat_AsDouble(value.ptr());
        // A float must be finite and whole: 60000.0 gives 60000, while 1.5 or inf raise. The
        // 9.0e18 bound is below 2**63, so the cast always fits.
        if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e18)
            throw nb::value_error((std::string(what) + " must be a whole number").c_str());
        return static_cast<long long>(number);
    }
    if (PyUnicode_Check(value.ptr())) {
        try {
            // Escaped, text UTF-8 cannot carry is refused as any other non-number.
            return korvane::convert::parse_number(korvane::bind::escaped_text_of(value));
        } catch (const std::invalid_argument& error) {
            // Parse failures become ValueError, prefixed with the argument's name.
            throw nb::value_error((std::string(what) + ": " + error.what()).c_str());
        }
    }
    // Any other type, e.g. a list, raises TypeError.
    throw nb::type_error((std::string(what) + " must be a whole number").c_str());
}

using korvane::limiter::Limiter;

}  // namespace

NB_MODULE(limiter, m) {
    korvane::bind::begin_module(m);
    nb::class_<Limiter>(m, "Limiter",
                        "Grants at most `count` requests within any sliding window of `window` milliseconds.")
        .def(
            "__init__",
            [](Limiter* self, nb::handle count, nb::handle window) {
                // Both arguments are converted before the Limiter is constructed in nanobind's
                // storage, so a bad value raises before anything is built.
                new (self) Limiter(whole_number(count, "count"), whole_number(window, "window"));
            },
            nb::arg("count").none(), nb::arg("window").none())
        .def_prop_ro("count", &Limiter::count)
        .def_prop_ro("window", &Limiter::window_ms)
        .def(
            "check_count_by_minute",
            [](Limiter& self) { return self.try_acquire(); },  // never waits: the GIL stays held
            "True when the request may go ahead (and counts it); False when it must be refused.");
    korvane::bind::finish_module(m);
}
