// korvane.account.homeledger: the domestic account service HomeLedger.
#include <nanobind/nanobind.h>

#include "support/session_class.hpp"
#include "support/session_docs.hpp"
#include "support/session_ledger.hpp"
#include "support/session_state.hpp"

namespace nb = nanobind;
namespace session = korvane::bind::session;
using korvane::bind::SessionClass;

namespace {

session::Globals names;

constexpr session::LedgerTexts kTexts{
    .name = "homeledger",
    .log_before_missing_report = false,
    .refuse_only_with_on_error = false,
};

}  // namespace

NB_MODULE(homeledger, m) {
    names.bind(m);
    korvane::bind::import_public(m, "korvane.core.webcaller");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.limiter");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public_if_present(m, "korvane.account.homerecs");
    korvane::bind::import_names(m, "dataclasses", {"dataclass"});
    korvane::bind::import_names(m, "typing", {"Any", "Callable", "Optional"});

    const char* callback = "Optional[Callable[[Any, Any], None]]";
    SessionClass cls(m, "HomeLedger",
                     {{"on_error", callback}, {"on_connected", callback}, {"on_disconnected", callback}});
    cls.def("__init__", &session::ledger_init)
        .def("start", [](nb::handle self) { session::ledger_start(self, names, kTexts); })
        .def("get_current_server",
             [](nb::handle self) { return session::ledger_current_server(self, names, kTexts); },
             session::current_server_doc("homeledger", "##### 回傳值 str\n\n"))
        .def("get_server_list", [](nb::handle self) { return session::ledger_server_list(self, names, kTexts); },
             session::server_list_doc("homeledger", "##### 回傳值 dict[Server]:", "範例"))
        .def("set_sever_by_name",
             [](nb::handle self, nb::handle servername) {
                 return session::ledger_switch_server(self, servername, kTexts);
             },
             nb::arg("servername").none(), session::switch_server_doc("homeledger"))
        .def("close", &session::ledger_close, session::kCloseDoc);
}
