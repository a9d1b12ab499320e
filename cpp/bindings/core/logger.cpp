// korvane.core.logger: BackgroundLogger.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "logger/background_logger.hpp"

namespace nb = nanobind;
using korvane::logger::BackgroundLogger;

namespace {

// The value's text form in UTF-8. Text that UTF-8 cannot carry (a lone
// surrogate from a decoded byte) is written escaped: a log line never fails.
std::string line_of(nb::handle value) {
    nb::object text = PyUnicode_Check(value.ptr()) ? nb::borrow(value) : nb::str(value);
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
    if (!bytes) throw nb::python_error();
    std::string line(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return line;
}

}  // namespace

NB_MODULE(logger, m) {
    nb::class_<BackgroundLogger>(m, "BackgroundLogger")
        .def(nb::init<const std::string&, const std::string&>(), nb::arg("directory"),
             nb::arg("log_file_name") = "log.txt", nb::call_guard<nb::gil_scoped_release>())
        .def("log", [](BackgroundLogger& self, nb::handle value) {
                 std::string line = line_of(value);
                 nb::gil_scoped_release release;
                 self.log(line);
             }, nb::arg("value"))
        .def("close", &BackgroundLogger::close, nb::call_guard<nb::gil_scoped_release>())
        .def_prop_ro("path", &BackgroundLogger::path);
}
