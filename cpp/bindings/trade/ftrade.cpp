// korvane.trade.ftrade: the foreign order session as the facade drives it.
// It holds the facade's wiring and connects nothing yet.
#include <nanobind/nanobind.h>

#include "support/method.hpp"
#include "support/module_setup.hpp"
#include "support/records.hpp"

namespace nb = nanobind;

NB_MODULE(ftrade, m) {
    nb::dict namespace_;
    namespace_["__init__"] = nb::cpp_function(
        [](nb::handle self) {
            nb::setattr(self, "on_error", nb::none());
            nb::setattr(self, "_usersettings", nb::none());
        },
        nb::is_method(), nb::name("__init__"));
    namespace_["start"] = nb::cpp_function([](nb::handle) {}, nb::is_method(), nb::name("start"));
    namespace_["close"] = nb::cpp_function([](nb::handle) {}, nb::is_method(), nb::name("close"));
    korvane::bind::make_plain_class(m, "FTrade", namespace_);
    korvane::bind::finish_module(m);
}
