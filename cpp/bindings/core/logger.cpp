// korvane.core.logger: BackgroundLogger.
#include <chrono>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "support/method.hpp"

#include "logger/background_logger.hpp"
#include "support/gil_release.hpp"
#include "support/log_line.hpp"
#include "support/text.hpp"

namespace nb = nanobind;
using korvane::logger::BackgroundLogger;

NB_MODULE(logger, m) {
    nb::class_<BackgroundLogger>(m, "BackgroundLogger")
        .def(nb::init<const std::string&, const std::string&>(), nb::arg("directory"),
             nb::arg("log_file_name") = "log.txt", nb::call_guard<korvane::bind::GilRelease>())
        .def("log", [](BackgroundLogger& self, nb::handle value) {
                 korvane::bind::log_line(self, korvane::bind::escaped_text_of(value));
             }, nb::arg("value"))
        .def("close", &BackgroundLogger::close, nb::call_guard<korvane::bind::GilRelease>())
        .def_prop_ro("path", &BackgroundLogger::path);
    korvane::bind::give_signatures(m);
    // Lines queued by the time the interpreter exits reach their files; the
    // process's own exit, later, only stops the writer. The GIL stays held:
    // the writer needs none, and no thread queues more meanwhile.
    nb::module_::import_("atexit").attr("register")(
        nb::cpp_function([] { korvane::logger::write_everything_queued(std::chrono::seconds(10)); }));
}
