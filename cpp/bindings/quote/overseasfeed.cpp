// korvane.quote.overseasfeed: the foreign futures market-data session
// OverseasFeed and its record-kind codes Format.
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
    .server_list = "overseasfeed_server_list",
    .refuse_only_with_on_error = true,
    .switch_refusal_is_msg011 = true,
    .unknown_server = "查無主機",
};

constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_connected -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "tcpclient_on_message -Exception ",
    .callback_failure_as_text = false,
};

// The seven record kinds: push callback, answer queue, answer slot, Format constant, code.
struct Kind {
    const char* callback;
    const char* queue;
    const char* slot;
    const char* constant;
    const char* code;
};

constexpr Kind kKinds[] = {
    {"on_tick_data_trade", "tickdatatrade_queue", "tickdatatrade_temp", "TICKDATATRADE", "P1"},
    {"on_tick_data_bid", "tickdatabid_queue", "tickdatabid_temp", "TICKDATABID", "P2"},
    {"on_tick_data_offer", "tickdataoffer_queue", "tickdataoffer_temp", "TICKDATAOFFER", "P3"},
    {"on_tick_data_implied", "tickdataimplied_queue", "tickdataimplied_temp", "TICKDATAIMPLIED", "P4"},
    {"on_tick_data_high_low", "tickdatahighlow_queue", "tickdatahighlow_temp", "TICKDATAHIGHLOW", "P5"},
    {"on_tick_data_open_close", "tickdataopenclose_queue", "tickdataopenclose_temp", "TICKDATAOPENCLOSE", "P6"},
    {"on_tick_data_settle", "tickdatasettle_queue", "tickdatasettle_temp", "TICKDATASETTLE", "P7"},
};

void init(nb::handle self) {
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    self.attr("_enabled") = false;
    for (const char* callback : {"on_error", "on_connected", "on_disonnected"}) nb::setattr(self, callback, nb::none());
    for (const Kind& kind : kKinds) nb::setattr(self, kind.callback, nb::none());
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    for (const Kind& kind : kKinds) nb::setattr(self, kind.queue, queue_type());
    for (const Kind& kind : kKinds) nb::setattr(self, kind.slot, nb::none());
    self.attr("subscribes") = nb::list();
    self.attr("timeoutinterval") = 30;
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    self.attr("logger") = session::new_logger(names, "overseasfeed.txt");
    nb::object spec = names["QuoteSpec"];
    nb::object alive = spec.attr("alive")("API");
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("overseasfeed_default_serverip"), settings.attr("overseasfeed_default_serverport"),
        alive, session::head_set(spec.attr("FHEAD_REAL"), spec.attr("FHEAD_QUERY")));
    self.attr("_enabled") = settings.attr("auth_overseasfeed");
    if (!session::may_connect(self)) return;
    self.attr("technicalanalysisclient") = names["WebCaller"](settings.attr("technical_analysis_ip"), "/Bar_fmarket");
    self.attr("_connect")();
}

// Login frame, then every subscribed contract registered again in list order.
void send_login(nb::handle self) {
    nb::object spec = names["QuoteSpec"];
    nb::object socket = self.attr("_tcpclient").attr("socket");
    socket.attr("sendall")(spec.attr("connecting")(self.attr("_usersettings").attr("userid")));
    for (nb::handle contract : self.attr("subscribes")) {
        nb::object frame = spec.attr("overseasrecs")(
            self.attr("_usersettings").attr("userid"), spec.attr("FREG_ITEM"), "PT", contract.attr("exchange"),
            contract.attr("symbol"), contract.attr("ym"), contract.attr("cp"), contract.attr("strike"));
        socket.attr("sendall")(frame);
    }
}

void close_session(nb::handle self) {
    self.attr("_enabled") = false;
    for (const Kind& kind : kKinds) nb::setattr(self, kind.slot, nb::none());
    self.attr("subscribes") = nb::list();
    session::close_transport(self);
}

nb::object string_set(std::initializer_list<const char*> values) {
    nb::set set;
    for (const char* value : values) set.add(nb::str(value));
    return set;
}

void define_format(nb::module_& m) {
    nb::dict values;
    values["I020_HEAD"] = string_set({"21", "51"});
    values["I021_HEAD"] = string_set({"25", "55"});
    values["I022_HEAD"] = string_set({"27", "57"});
    values["I060_HEAD"] = string_set({"15"});
    values["I080_HEAD"] = string_set({"22", "52"});
    values["I082_HEAD"] = string_set({"28", "58"});
    for (const Kind& kind : kKinds) values[kind.constant] = kind.code;
    korvane::bind::make_constants(m, "Format", values);
}

}  // namespace

NB_MODULE(overseasfeed, m) {
    names.bind(m);
    korvane::bind::import_names(m, "typing", {"Tuple", "List"});
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public_if_present(m, "korvane.quote.overseasrecs");
    korvane::bind::import_public(m, "korvane.core.webcaller");
    korvane::bind::import_names(m, "datetime", {"datetime", "timezone"});

    SessionClass cls(m, "OverseasFeed",
                     {{"on_error", "Optional[Callable[[Any, Any], None]]"},
                      {"on_connected", "Optional[Callable[[Any, Any], None]]"},
                      {"on_disonnected", "Optional[Callable[[Any, Any], None]]"},
                      {"on_tick_data_trade", "Optional[Callable[[Any, FTickDataTrade], None]]"},
                      {"on_tick_data_bid", "Optional[Callable[[Any, FTickDataBid], None]]"},
                      {"on_tick_data_offer", "Optional[Callable[[Any, FTickDataOffer], None]]"},
                      {"on_tick_data_implied", "Optional[Callable[[Any, FTickDataImplied], None]]"},
                      {"on_tick_data_high_low", "Optional[Callable[[Any, FTickDataHighLow], None]]"},
                      {"on_tick_data_open_close", "Optional[Callable[[Any, FTickDataOpenclose], None]]"},
                      {"on_tick_data_settle", "Optional[Callable[[Any, FTickDataSettle], None]]"}});
    cls.def("__init__", &init)
        .def("start", &start)
        .def("_connect", &session::connect)
        .def("get_current_server", [](nb::handle self) { return session::current_server(self, names, kTexts); },
             session::current_server_doc("overseasfeed", ""))
        .def("get_server_list", [](nb::handle self) { return session::server_list(self, names, kTexts); },
             session::server_list_doc("overseasfeed"))
        .def("set_sever_by_name",
             [](nb::handle self, nb::handle servername) {
                 return session::switch_server(self, servername, names, kTexts);
             },
             nb::arg("servername").none(), session::switch_server_doc("overseasfeed"))
        .def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("overseasfeed", "FContract"))
        // Quote frames are read once snapshot queries and pushes are in place.
        .def("_tcpclient_on_message", [](nb::handle, nb::handle) {}, nb::arg("message").none());
    session::def_connection_events(cls, kEvents, &send_login);
    cls.def("close", &close_session, "關閉物件 ");
    define_format(m);
}
