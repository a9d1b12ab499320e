#pragma once
// Numbers read from answer fields: `Common.parse_number` and `parse_float`,
// also called directly by the account records for every numeric field.
// Fields arrive as text (frames, most account rows) or as JSON numbers; None
// counts as an empty field.
#include <cmath>
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>

#include "convert/numbers.hpp"
#include "support/text.hpp"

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

inline nb::object parse_number(nb::handle value) {
    if (value.is_none()) return nb::int_(0);
    if (PyBool_Check(value.ptr())) throw nb::value_error("a truth value is not a number");
    if (PyLong_Check(value.ptr())) return nb::borrow(value);
    if (PyFloat_Check(value.ptr())) {
        const double number = PyFloat_AsDouble(value.ptr());
        if (!std::isfinite(number) || std::floor(number) != number)
            throw nb::value_error(("not a whole number: " + nb::cast<std::string>(nb::repr(value))).c_str());
        return nb::steal(PyLong_FromDouble(number));
    }
    if (PyUnicode_Check(value.ptr())) {
        const std::string_view text = utf8_view(value);
        return nb::int_(refusing([&] { return korvane::convert::parse_number(text); }));
    }
    throw nb::type_error(("cannot read a number from " + type_name_of(value)).c_str());
}

inline double parse_float(nb::handle value) {
    if (value.is_none()) return 0.0;
    if (PyBool_Check(value.ptr())) throw nb::value_error("a truth value is not a number");
    if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) {
        const double number = PyFloat_AsDouble(value.ptr());
        if (PyErr_Occurred()) throw nb::python_error();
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
