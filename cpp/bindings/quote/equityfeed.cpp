// korvane.quote.equityfeed: the stock market-data session EquityFeed and the
// package kind codes Format.
#include <string>

#include <nanobind/nanobind.h>

#include "support/session_class.hpp"
#include "support/session_docs.hpp"
#include "support/session_events.hpp"
#include "support/session_state.hpp"
#include "support/session_tcp.hpp"

namespace nb = nanobind;
namespace session = korvane::bind::session;
using korvane::bind::SessionClass;

namespace {

session::Globals names;

constexpr session::TcpSessionTexts kTexts{
    .server_list = "equityfeed_server_list",
    .refuse_only_with_on_error = true,
    .switch_refusal_is_msg011 = true,
    .unknown_server = "查無主機",
};

constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_message -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "tcpclient_on_message -Exception ",
    .callback_failure_as_text = true,
};

constexpr const char* kRecordCallbacks[] = {
    "on_base_data",     "on_tick_data",     "on_tick_data_open_close",     "on_index_data",
    "on_otc_base_data", "on_otc_tick_data", "on_otc_tick_data_open_close", "on_otc_index_data",
};

constexpr const char* kQueues[] = {
    "base_data_queue", "otc_base_data_queue", "tick_data_queue", "tick_data_open_close_queue", "index_data_queue",
};

void init(nb::handle self) {
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    self.attr("_enabled") = false;
    for (const char* callback : {"on_error", "on_connected", "on_disonnected"}) nb::setattr(self, callback, nb::none());
    for (const char* callback : kRecordCallbacks) nb::setattr(self, callback, nb::none());
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    for (const char* queue : kQueues) nb::setattr(self, queue, queue_type());
    self.attr("subscribes") = nb::list();
    self.attr("timeoutinterval") = 30;
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    self.attr("logger") = session::new_logger(names, "equityfeed.txt");
    nb::object spec = names["EquityFeedSpec"];
    nb::object alive = spec.attr("alive")("API");
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("equityfeed_default_serverip"), settings.attr("equityfeed_default_serverport"),
        alive, session::head_set(spec.attr("HEAD_REAL"), spec.attr("HEAD_REPLY")));
    self.attr("_enabled") = settings.attr("auth_equityfeed");
    if (session::may_connect(self)) self.attr("_connect")();
}

// The login frame; items are registered again once subscriptions keep them.
void send_login(nb::handle self) {
    nb::object frame = names["EquityFeedSpec"].attr("connecting")(self.attr("_usersettings").attr("userid"));
    self.attr("_tcpclient").attr("socket").attr("sendall")(frame);
}

void close_session(nb::handle self) {
    self.attr("_enabled") = false;
    self.attr("subscribes") = nb::list();
    session::close_transport(self);
}

void define_format(nb::module_& m) {
    nb::dict values;
    values["Data01"] = "1";
    values["Data03"] = "3";
    values["Data06"] = "6";
    values["Data10"] = "10";
    values["Data12"] = "12";
    values["OTC_Data01"] = "22";
    values["OTC_Data03"] = "24";
    values["OTC_Data06"] = "27";
    values["OTC_Data11"] = "32";
    values["OTC_Data12"] = "33";
    korvane::bind::make_constants(m, "Format", values);
}

}  // namespace

NB_MODULE(equityfeed, m) {
    names.bind(m);
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public_if_present(m, "korvane.quote.sdata");
    korvane::bind::import_names(m, "typing", {"Tuple"});

    const char* untyped = "Optional[Callable[[Any, Any], None]]";
    SessionClass cls(m, "EquityFeed",
                     {{"on_error", untyped},
                      {"on_connected", untyped},
                      {"on_disonnected", untyped},
                      {"on_base_data", "Optional[Callable[[Any, BaseData], None]]", true},
                      {"on_tick_data", "Optional[Callable[[Any, TickData], None]]", true},
                      {"on_tick_data_open_close", "Optional[Callable[[Any, TickDataOpenClose], None]]", true},
                      {"on_index_data", "Optional[Callable[[Any, IndexData], None]]", true},
                      {"on_otc_base_data", "Optional[Callable[[Any, BaseData], None]]", true},
                      {"on_otc_tick_data", "Optional[Callable[[Any, TickData], None]]", true},
                      {"on_otc_tick_data_open_close", "Optional[Callable[[Any, TickDataOpenClose], None]]", true},
                      {"on_otc_index_data", "Optional[Callable[[Any, IndexData], None]]", true}});
    cls.def("__init__", &init)
        .def("start", &start)
        .def("_connect", &session::connect)
        .def("get_current_server", [](nb::handle self) { return session::current_server(self, names, kTexts); },
             session::current_server_doc("equityfeed", ""))
        .def("get_server_list", [](nb::handle self) { return session::server_list(self, names, kTexts); },
             session::server_list_doc("equityfeed"))
        .def("set_sever_by_name",
             [](nb::handle self, nb::handle servername) {
                 return session::switch_server(self, servername, names, kTexts);
             },
             nb::arg("servername").none(), session::switch_server_doc("equityfeed"))
        .def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("equityfeed", "str"))
        // Stock frames are read once snapshot queries and pushes are in place.
        .def("_tcpclient_on_message", [](nb::handle, nb::handle) {}, nb::arg("message").none());
    session::def_connection_events(cls, kEvents, &send_login);
    cls.def("close", &close_session, session::kCloseDoc);
    define_format(m);
}
