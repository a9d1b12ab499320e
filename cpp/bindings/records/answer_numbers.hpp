#pragma once
// Numbers read from answer fields: `Common.parse_number` and `parse_float`,
// also called directly by the account records for every numeric field, and
// the reading of the usual field that they, int() and float() share.
// Fields arrive as text (frames, most account rows) or as JSON numbers; None
// counts as an empty field.
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "convert/numbers.hpp"
#include "runtime/pyops.hpp"
#include "runtime/text.hpp"

namespace korvane::bind::answer_numbers {

namespace nb = nanobind;

// Runs a core conversion, reporting its refusal as ValueError.
template <class Body>
auto refusing(Body&& body) {
    try {
        return body();
    } catch (const std::invalid_argument& error) {
        throw nb::value_error(error.what());
    }
}

// The text of an exact str in plain ASCII, the usual answer field; none for
// any other value.
inline std::optional<std::string_view> plain_text(nb::handle value) {
    if (!PyUnicode_CheckExact(value.ptr()) || !PyUnicode_IS_COMPACT_ASCII(value.ptr())) return std::nullopt;
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(value.ptr())),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(value.ptr())));
}

// The usual numeric field, read here by every reader of answer numbers: an
// exact str of an optional "-" and up to 18 digits, or of a plain decimal of
// up to 15 digits. These forms are the first that the full readers below,
// int() and float() try, and give the same value; false for any other value.
inline bool plain_whole(nb::handle value, std::int64_t& out) {
    auto text = plain_text(value);
    return text && korvane::convert::read_plain_whole(*text, out);
}

inline bool plain_decimal(nb::handle value, korvane::convert::Decimal& out) {
    auto text = plain_text(value);
    return text && korvane::convert::read_decimal(*text, out);
}

inline nb::object new_int(std::int64_t value) {
    PyObject* made = PyLong_FromLongLong(value);
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

inline nb::object parse_number(nb::handle value) {
    if (std::int64_t whole; plain_whole(value, whole)) return new_int(whole);
    if (value.is_none()) return nb::int_(0);
    if (PyBool_Check(value.ptr())) throw nb::value_error("a truth value is not a number");
    if (PyLong_Check(value.ptr())) return nb::borrow(value);
    if (PyFloat_Check(value.ptr())) {
        const double number = PyFloat_AS_DOUBLE(value.ptr());
        if (!std::isfinite(number) || std::floor(number) != number)
            throw nb::value_error(("not a whole number: " + utf8_of(repr_of(value))).c_str());
        return nb::steal(PyLong_FromDouble(number));
    }
    if (PyUnicode_Check(value.ptr())) {
        const std::string_view text = utf8_view(value);
        return nb::int_(refusing([&] { return korvane::convert::parse_number(text); }));
    }
    throw nb::type_error(("cannot read a number from " + type_name_of(value)).c_str());
}

inline double parse_float(nb::handle value) {
    if (korvane::convert::Decimal decimal; plain_decimal(value, decimal)) return decimal.value();
    if (value.is_none()) return 0.0;
    if (PyBool_Check(value.ptr())) throw nb::value_error("a truth value is not a number");
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) {
        // A float's value is read as it is; an int's through its __float__,
        // which a subclass may have made the program's code.
        const double number = PyFloat_Check(value.ptr()) ? PyFloat_AS_DOUBLE(value.ptr())
                              : PyLong_CheckExact(value.ptr())
                                  ? PyLong_AsDouble(value.ptr())
                                  : run_or_park([&] { return PyFloat_AsDouble(value.ptr()); });
        if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
        if (!std::isfinite(number)) throw nb::value_error("not a finite number");
        return number;
    }
    if (PyUnicode_Check(value.ptr())) {
        const std::string_view text = utf8_view(value);
        return refusing([&] { return korvane::convert::parse_float(text); });
    }
    throw nb::type_error(("cannot read a number from " + type_name_of(value)).c_str());
}

}  // namespace korvane::bind::answer_numbers
