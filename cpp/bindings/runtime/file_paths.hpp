#pragma once
// File paths between Python and the operating system, in the file system's
// encoding as os.fsencode() and os.fsdecode() use it (not always UTF-8: a
// C locale with UTF-8 mode off gives ASCII with escaped bytes).
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace korvane::bind {

// The bytes of a path given as str, bytes or os.PathLike; a value that is no
// path, or that the encoding cannot carry, raises Python's own error.
inline std::string file_path_bytes(nanobind::handle path) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw nanobind::python_error();
    nanobind::object bytes = nanobind::steal(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

// The str of path bytes, or of a message that holds them, as os.fsdecode() gives it.
inline nanobind::str file_path_text(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!text) throw nanobind::python_error();
    return nanobind::steal<nanobind::str>(text);
}

}  // namespace korvane::bind
