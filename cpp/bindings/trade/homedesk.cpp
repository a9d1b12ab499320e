// korvane.trade.homedesk: the domestic order session HomeDesk.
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
    .server_list = "homedesk_server_list",
    .refuse_only_with_on_error = false,
    .switch_refusal_is_msg011 = false,
    .unknown_server = "不存在主機名稱",
};

constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_connected -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "_tcpclient_on_error -Exception ",
    .callback_failure_as_text = false,
};

void init(nb::handle self) {
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    self.attr("_enabled") = false;
    for (const char* callback : {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"}) {
        nb::setattr(self, callback, nb::none());
    }
    self.attr("_replylogic") = names["OrderCodec"]();
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    self.attr("logger") = session::new_logger(names, "homedesk.txt");
    nb::object alive = names["ServiceSpec"].attr("alive")();
    nb::object raw = names["Raw"];
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("homedesk_default_serverip"), settings.attr("homedesk_default_serverport"), alive,
        session::head_set(raw.attr("HEAD_CONNECTED"), raw.attr("HEAD_VIPMSG")));
    self.attr("_enabled") = settings.attr("auth_homedesk");
    self.attr("_limmiter") = names["Limiter"](settings.attr("homedesk_limit_counts"), 1000);
    self.attr("webcaller") = names["WebCaller"](settings.attr("url"), "");
    if (session::may_connect(self)) self.attr("_connect")();
}

// The login frame carries the user id as UTF-8.
void send_login(nb::handle self) {
    nb::object userid = self.attr("_usersettings").attr("userid").attr("encode")("utf-8");
    nb::object frame = names["ServiceSpec"].attr("connecting")(userid);
    self.attr("_tcpclient").attr("socket").attr("sendall")(frame);
}

void close_session(nb::handle self) {
    self.attr("_enabled") = false;
    session::close_transport(self);
}

}  // namespace

NB_MODULE(homedesk, m) {
    names.bind(m);
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.webcaller");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.limiter");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public_if_present(m, "korvane.core.sign");
    korvane::bind::import_public_if_present(m, "korvane.trade.homerecs");
    korvane::bind::import_public(m, "korvane.trade.ordercodec");

    SessionClass cls(m, "HomeDesk",
                     {{"on_error", "Optional[Callable[[Any, Any], None]]"},
                      {"on_connected", "Optional[Callable[[Any, Any], None]]"},
                      {"on_disonnected", "Optional[Callable[[Any, Any], None]]"},
                      {"on_reply", "Optional[Callable[[Any, DOrderReply], None]]"},
                      {"on_match", "Optional[Callable[[Any, DMatchReply], None]]"}});
    cls.def("__init__", &init)
        .def("start", &start)
        .def("_connect", &session::connect)
        .def("get_current_server", [](nb::handle self) { return session::current_server(self, names, kTexts); },
             session::current_server_doc("homedesk", ""))
        .def("get_server_list", [](nb::handle self) { return session::server_list(self, names, kTexts); },
             session::server_list_doc("homedesk"))
        .def("set_sever_by_name",
             [](nb::handle self, nb::handle servername) {
                 return session::switch_server(self, servername, names, kTexts);
             },
             nb::arg("servername").none(), session::switch_server_doc("homedesk"))
        // Order-channel frames are read once order dispatch is in place.
        .def("_tcpclient_on_message", [](nb::handle, nb::handle) {}, nb::arg("message").none());
    session::def_connection_events(cls, kEvents, &send_login);
    cls.def("close", &close_session, session::kCloseDoc);
}
