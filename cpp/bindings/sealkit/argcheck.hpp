#pragma once
// Exact-type argument checks shared by the signing engine and its facade: a
// subclass (bool for int, a str or dict subclass) is refused like any other type.
#include <string>

#include <nanobind/nanobind.h>

namespace korvane::bind::sealkit {

namespace nb = nanobind;

enum class Accepts { Str, StrOrNone, IntOrNone, DictOrNone };

inline bool accepted(nb::handle value, Accepts accepts) {
    if (value.is_none()) return accepts != Accepts::Str;
    PyTypeObject* type = Py_TYPE(value.ptr());
    switch (accepts) {
        case Accepts::Str:
        case Accepts::StrOrNone: return type == &PyUnicode_Type;
        case Accepts::IntOrNone: return type == &PyLong_Type;
        case Accepts::DictOrNone: return type == &PyDict_Type;
    }
    return false;
}

inline const char* expected_text(Accepts accepts) {
    switch (accepts) {
        case Accepts::Str: return "str";
        case Accepts::StrOrNone: return "str or None";
        case Accepts::IntOrNone: return "int or None";
        case Accepts::DictOrNone: return "dict or None";
    }
    return "";
}

// Raises TypeError naming the argument, the expected type and the given type.
inline void check_argument(const char* name, nb::handle value, Accepts accepts) {
    if (accepted(value, accepts)) return;
    std::string message =
        std::string(name) + " must be " + expected_text(accepts) + ", not " + Py_TYPE(value.ptr())->tp_name;
    throw nb::type_error(message.c_str());
}

}  // namespace korvane::bind::sealkit
