#pragma once
// File paths between Python and the operating system, in the file system's
// encoding as os.fsencode() and os.fsdecode() use it (not always UTF-8: a
// C locale with UTF-8 mode off gives ASCII with escaped bytes).
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"

namespace korvane::bind {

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
