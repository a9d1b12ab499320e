#pragma once
// Text conversions shared by the bindings, between Python str and UTF-8. The
// ones on hot paths stay inline here; the rest are in text.cpp.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/gil_release.hpp"

namespace korvane::bind {

// The UTF-8 of a str, kept by the str itself; text UTF-8 cannot carry (lone
// surrogates) raises Python's own UnicodeEncodeError rather than an opaque
// C++ cast failure (home-made for that: nanobind's string caster gives the cast failure).
inline std::string_view utf8_view(nanobind::handle text) {
    // Plain ASCII, the usual case, is its own UTF-8.
    if (PyUnicode_Check(text.ptr()) && PyUnicode_IS_COMPACT_ASCII(text.ptr()))
        return std::string_view(static_cast<const char*>(PyUnicode_DATA(text.ptr())),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw nanobind::python_error();
    return std::string_view(data, static_cast<std::size_t>(size));
}

inline std::string utf8_of(nanobind::handle text) { return std::string(utf8_view(text)); }

// str(value) through run_or_park: anything but a str has the program's
// __str__, which may let the GIL go.
inline nanobind::object str_or_park(nanobind::handle value) {
    PyObject* text = run_or_park([&] { return PyObject_Str(value.ptr()); });
    if (!text) throw nanobind::python_error();
    return nanobind::steal(text);
}

// The value's text form as Python's str() gives it, in UTF-8.
inline std::string text_of(nanobind::handle value) {
    if (PyUnicode_Check(value.ptr())) return utf8_of(value);
    return utf8_of(str_or_park(value));
}

// As text_of, but what UTF-8 cannot carry is written backslash-escaped, so a
// log line or report text never fails.
std::string escaped_text_of(nanobind::handle value);

// A str from UTF-8 bytes; bytes that are not UTF-8 raise UnicodeDecodeError.
// Home-made: nb::str's constructor throws a C++ error of its own in its place.
inline nanobind::str str_of(std::string_view utf8) {
    PyObject* text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
    if (!text) throw nanobind::python_error();
    return nanobind::steal<nanobind::str>(text);
}

// Pieces of UTF-8 joined in one allocation, as a log or report line is made,
// after what `text` holds (a line buffer may bring room of its own).
inline std::string joined_text(std::initializer_list<std::string_view> pieces, std::string text = {}) {
    std::size_t size = text.size();
    for (std::string_view piece : pieces) size += piece.size();
    text.reserve(size);
    for (std::string_view piece : pieces) text += piece;
    return text;
}

// The name of the value's type (`type(value).__name__`), as type errors give it.
std::string type_name_of(nanobind::handle value);

}  // namespace korvane::bind
