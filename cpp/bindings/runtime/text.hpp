#pragma once
// Text conversions shared by the bindings, between Python str and UTF-8, and
// file paths between Python and the operating system.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/gil_release.hpp"
#include "runtime/owned.hpp"
#include "runtime/pyops.hpp"
#include "runtime/names.hpp"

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
inline Owned str_or_park(nanobind::handle value) {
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
// log line or report text never fails. Home-made: nanobind has no encoding
// with an error handler.
inline std::string escaped_text_of(nanobind::handle value) {
    Owned text = PyUnicode_Check(value.ptr()) ? Owned(nanobind::borrow(value)) : str_or_park(value);
    nanobind::object bytes = nanobind::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!bytes.is_valid()) throw nanobind::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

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
inline std::string type_name_of(nanobind::handle value) { return utf8_of(attribute<"__name__">(value.type())); }

// File paths between Python and the operating system, in the file system's
// encoding as os.fsencode() and os.fsdecode() use it (not always UTF-8: a
// C locale with UTF-8 mode off gives ASCII with escaped bytes).

// The bytes of a path given as str, bytes or os.PathLike, as open() takes
// them; a value that is no path, one the encoding cannot carry or one holding
// a NUL raises Python's own error. A path object's __fspath__ is the
// program's code, which may let the GIL go: it runs through run_or_park.
inline std::string file_path_bytes(nanobind::handle path) {
    nanobind::object given = nanobind::steal(run_or_park([path] { return PyOS_FSPath(path.ptr()); }));
    if (!given.is_valid()) throw nanobind::python_error();
    nanobind::object bytes =
        PyBytes_Check(given.ptr()) ? given : nanobind::steal(PyUnicode_EncodeFSDefault(given.ptr()));
    if (!bytes.is_valid()) throw nanobind::python_error();
    std::string encoded(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    if (encoded.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        throw nanobind::python_error();
    }
    return encoded;
}

// The str of path bytes, or of a message that holds them, as os.fsdecode() gives it.
inline nanobind::str file_path_text(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!text) throw nanobind::python_error();
    return nanobind::steal<nanobind::str>(text);
}

}  // namespace korvane::bind
