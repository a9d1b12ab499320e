// korvane.trade.ftrade: the foreign order session as the facade drives it.
// It holds the facade's wiring and connects nothing yet.
#include <nanobind/nanobind.h>

#include "runtime/module_setup.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "session/class.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
using korvane::bind::set_attribute;

namespace {

// The session keeps all it has in its Python fields.
struct FTradeState {};

void fields(nb::handle self) {
    set_attribute(self, interned<"on_error">(), nb::none());
    set_attribute(self, interned<"_usersettings">(), nb::none());
}

}  // namespace

NB_MODULE(ftrade, m) {
    korvane::bind::begin_module(m);
    korvane::bind::session::SessionType<FTradeState>(m, "FTrade", {})
        .init(&fields)
        .def("start", [](nb::handle) {})
        .def("close", [](nb::handle) {});
    korvane::bind::finish_module(m);
}
