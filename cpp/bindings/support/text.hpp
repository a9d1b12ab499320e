#pragma once
// Text conversions shared by the bindings.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace korvane::bind {

// UTF-8 of a str; text UTF-8 cannot carry (lone surrogates) raises Python's
// own UnicodeEncodeError rather than an opaque C++ cast failure.
inline std::string utf8_of(nanobind::handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) throw nanobind::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

// The value's text form as Python's str() gives it, in UTF-8.
inline std::string text_of(nanobind::handle value) {
    if (PyUnicode_Check(value.ptr())) return utf8_of(value);
    return utf8_of(nanobind::str(value));
}

}  // namespace korvane::bind
