#pragma once
// The interpreter's own operators on Python values, for bindings that work on
// plain Python attributes: truth, ==, +, int() and float().
#include <cstring>

#include <nanobind/nanobind.h>

namespace korvane::bind {

// `bool(value)`.
inline bool truthy(nanobind::handle value) { return static_cast<bool>(nanobind::bool_(value)); }

// `left == right` as the interpreter evaluates it, then its truth. Two flags
// or two exact texts, which run no code of their own, are compared here (two
// of ASCII byte for byte). Home-made: nanobind's equal() takes an object as
// equal to itself, which `==` does not (a NaN).
inline bool equals(nanobind::handle left, nanobind::handle right) {
    PyObject* a = left.ptr();
    PyObject* b = right.ptr();
    if (PyBool_Check(a) && PyBool_Check(b)) return a == b;
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        if (a == b) return true;
        if (PyUnicode_IS_COMPACT_ASCII(a) && PyUnicode_IS_COMPACT_ASCII(b)) {
            const Py_ssize_t size = PyUnicode_GET_LENGTH(a);
            return size == PyUnicode_GET_LENGTH(b) &&
                   std::memcmp(PyUnicode_1BYTE_DATA(a), PyUnicode_1BYTE_DATA(b), static_cast<std::size_t>(size)) == 0;
        }
        const int order = PyUnicode_Compare(a, b);
        if (order == -1 && PyErr_Occurred()) throw nanobind::python_error();
        return order == 0;
    }
    nanobind::object result = nanobind::steal(PyObject_RichCompare(left.ptr(), right.ptr(), Py_EQ));
    if (!result.is_valid()) throw nanobind::python_error();
    return truthy(result);
}

// `left + right` as the interpreter evaluates it (a text joined to a non-text fails).
inline nanobind::object plus(nanobind::handle left, nanobind::handle right) { return left + right; }

inline nanobind::object plus(const char* left, nanobind::handle right) { return plus(nanobind::str(left), right); }

// `int(value)` and `float(value)`, by the interpreter's own calls: a program
// that rebinds builtins.int or builtins.float changes neither.
inline nanobind::object int_of(nanobind::handle value) {
    PyObject* made = PyNumber_Long(value.ptr());
    if (!made) throw nanobind::python_error();
    return nanobind::steal(made);
}
inline nanobind::object float_of(nanobind::handle value) {
    PyObject* made = PyNumber_Float(value.ptr());
    if (!made) throw nanobind::python_error();
    return nanobind::steal(made);
}

}  // namespace korvane::bind
