// korvane.core.logger: BackgroundLogger.
#include <chrono>
#include <utility>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/method.hpp"

#include "logger/background_logger.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/log_line.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/text.hpp"
#include "runtime/names.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
using korvane::logger::BackgroundLogger;

namespace {
// Paths in the file system's encoding, so a folder named in any language
// opens under any locale; a failure's message names the path as given.
void make_logger(BackgroundLogger* self, nb::handle directory, nb::handle file_name) {
    const std::string folder = korvane::bind::file_path_bytes(directory);
    const std::string name = korvane::bind::file_path_bytes(file_name);
    korvane::bind::CaughtFailure failure;
    try {
        korvane::bind::GilRelease release;
        new (self) BackgroundLogger(folder, name);
        return;
    } catch (...) {
        failure =
            korvane::bind::caught_failure(korvane::bind::Catching::Everything, korvane::bind::FailureText::FileSystem);
    }
    korvane::bind::raise_failure(std::move(failure));
    throw nb::python_error();
}
}  // namespace

NB_MODULE(logger, m) {
    korvane::bind::begin_module(m);
    nb::class_<BackgroundLogger>(m, "BackgroundLogger")
        .def("__init__", &make_logger, nb::arg("directory"), nb::arg("log_file_name") = "log.txt",
             nb::sig("def __init__(self, directory: str, log_file_name: str = 'log.txt') -> None"))
        .def(
            "log",
            [](BackgroundLogger& self, nb::handle value) {
                korvane::bind::log_line(self, korvane::bind::escaped_text_of(value));
            },
            nb::arg("value"))
        .def("close", &BackgroundLogger::close, nb::call_guard<korvane::bind::GilRelease>())
        .def_prop_ro("path", [](const BackgroundLogger& self) { return korvane::bind::file_path_text(self.path()); });
    korvane::bind::finish_module(m);
    // Lines queued by the time the interpreter exits reach their files; the
    // process's own exit, later, only stops the writer. The GIL stays held:
    // the writer needs none, and no thread queues more meanwhile.
    nb::module_::import_("atexit").attr(interned<"register">())(
        nb::cpp_function([] { korvane::logger::write_everything_queued(std::chrono::seconds(10)); }));
}
