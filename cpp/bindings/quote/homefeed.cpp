// korvane.quote.homefeed: the domestic futures market-data session HomeFeed
// and its message-kind constants Format.
#include <array>
#include <mutex>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "feed/kinds.hpp"
#include "support/session_class.hpp"
#include "support/session_docs.hpp"
#include "support/session_events.hpp"
#include "support/session_state.hpp"
#include "support/session_tcp.hpp"

namespace nb = nanobind;
namespace feed = korvane::feed;
namespace session = korvane::bind::session;
using korvane::bind::SessionClass;

namespace {

session::Globals names;

constexpr session::TcpSessionTexts kTexts{
    .server_list = "homefeed_server_list",
    .refuse_only_with_on_error = true,
    .switch_refusal_is_msg011 = true,
    .unknown_server = "查無主機",
};

constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_connected -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "tcpclient_on_connected -Exception ",
    .callback_failure_as_text = false,
};

std::string attribute(const feed::KindRow& row, const char* suffix) { return std::string(row.prefix) + suffix; }

// The kinds in the order the session keeps and registers them: i020, i021,
// i022, i023, i060, i080, i082, i072.
constexpr std::array<feed::Kind, feed::kKindCount> kListOrder{
    feed::Kind::Trade, feed::Kind::HighLow, feed::Kind::BeforeTrade, feed::Kind::Open,
    feed::Kind::Index, feed::Kind::BidOffer, feed::Kind::BeforeBidOffer, feed::Kind::Settle,
};

void init(nb::handle self) {
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    self.attr("_enabled") = false;
    self.attr("on_error") = nb::none();
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    for (feed::Kind kind : kListOrder) nb::setattr(self, attribute(feed::row_of(kind), "_queue").c_str(), queue_type());
    for (feed::Kind kind : kListOrder) nb::setattr(self, attribute(feed::row_of(kind), "_temp").c_str(), nb::none());
    for (feed::Kind kind : kListOrder) nb::setattr(self, attribute(feed::row_of(kind), "_subscribes").c_str(), nb::list());
    self.attr("timeoutinterval") = 30;
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    self.attr("logger") = session::new_logger(names, "homefeed.txt");
    nb::object spec = names["QuoteSpec"];
    nb::object alive = spec.attr("alive")("API");
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("homefeed_default_serverip"), settings.attr("homefeed_default_serverport"), alive,
        session::head_set(spec.attr("HEAD_REAL"), spec.attr("HEAD_QUERY")));
    self.attr("_enabled") = settings.attr("auth_homefeed");
    if (!session::may_connect(self)) return;
    self.attr("technicalanalysisclient") = names["WebCaller"](settings.attr("technical_analysis_ip"), "/Bar");
    self.attr("_connect")();
}

void close_feed(nb::handle self) {
    self.attr("_enabled") = false;
    for (feed::Kind kind : kListOrder) nb::setattr(self, attribute(feed::row_of(kind), "_temp").c_str(), nb::none());
    for (feed::Kind kind : kListOrder) nb::setattr(self, attribute(feed::row_of(kind), "_subscribes").c_str(), nb::list());
    session::close_transport(self);
}

// Login frame, then every listed product registered again (filled in below).
void login(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    if (settings.is_none()) return;  // closing: the settings are gone
    nb::object spec = names["QuoteSpec"];
    self.attr("_tcpclient").attr("socket").attr("sendall")(spec.attr("connecting")(settings.attr("userid")));
}

nb::object format_class(nb::module_& m) {
    auto codes = [](std::initializer_list<const char*> values) {
        nb::set set;
        for (const char* value : values) set.add(nb::str(value));
        return set;
    };
    nb::dict values;
    values["I020_HEAD"] = codes({"21", "51"});
    values["I021_HEAD"] = codes({"25", "55"});
    values["I022_HEAD"] = codes({"27", "57"});
    values["I023_HEAD"] = codes({"26", "56"});
    values["I060_HEAD"] = codes({"15"});
    values["I080_HEAD"] = codes({"22", "52"});
    values["I082_HEAD"] = codes({"28", "58"});
    values["I072_HEAD"] = codes({"33", "63"});
    values["I020"] = "20";
    values["I021"] = "21";
    values["I022"] = "22";
    values["I023"] = "23";
    values["I060"] = "60";
    values["I080"] = "80";
    values["I082"] = "82";
    for (const char* x : {"X010", "X020", "X021", "X060", "X080"}) values[x] = x;
    values["I072"] = "72";
    return korvane::bind::make_constants(m, "Format", values);
}

}  // namespace

NB_MODULE(homefeed, m) {
    names.bind(m);
    korvane::bind::import_public_if_present(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public_if_present(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.homerecs");
    korvane::bind::import_public_if_present(m, "korvane.core.webcaller");

    constexpr const char* kEventType = "Optional[Callable[[Any, Any], None]]";
    SessionClass cls(m, "HomeFeed",
                     {{"on_error", kEventType, true},
                      {"on_connected", kEventType, true},
                      {"on_disonnected", kEventType, true},
                      {"on_tick_data_trade", "Optional[Callable[[Any, DTickDataTrade], None]]", true},
                      {"on_tick_data_high_low", "Optional[Callable[[Any, DTickDataHighLow], None]]", true},
                      {"on_index_data", "Optional[Callable[[Any, DIndexData], None]]", true},
                      {"on_tick_data_bid_offer", "Optional[Callable[[Any, DTickDataBidOffer], None]]", true},
                      {"on_tick_data_before_trade", "Optional[Callable[[Any, DTickDataBeforeTrade], None]]", true},
                      {"on_tick_data_before_bid_offer", "Optional[Callable[[Any, DTickDataBeforeBidOffer], None]]", true},
                      {"on_tick_data_open", "Optional[Callable[[Any, DTickDataOpen], None]]", true},
                      {"on_tick_data_settle", "Optional[Callable[[Any, DTickDataSettle], None]]", true}});
    cls.def("__init__", &init)
        .def("start", &start, "啟動國內期貨行情連線")
        .def("_connect", &session::connect)
        .def("get_current_server", [](nb::handle self) { return session::current_server(self, names, kTexts); },
             session::current_server_doc("homefeed", "##### 回傳值 tuple[str, int]\n\n"))
        .def("get_server_list", [](nb::handle self) { return session::server_list(self, names, kTexts); },
             session::server_list_doc("homefeed"));
    session::def_connection_events(cls, kEvents, &login);
    cls.def("_tcpclient_on_message", [](nb::handle, nb::handle) {}, nb::arg("message").none());
    cls.def("close", &close_feed, session::kCloseDoc);
    format_class(m);
}
