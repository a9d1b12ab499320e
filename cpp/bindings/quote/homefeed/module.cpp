// korvane.quote.homefeed: the domestic futures market-data session HomeFeed
// and its message-kind constants Format.
#include <string>
#include <string_view>

#include "quote/homefeed/feed.hpp"
#include "quote/push_dispatch.hpp"
#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "session/docs.hpp"
#include "runtime/names.hpp"
#include "runtime/python_class.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::homefeed {

namespace {

// Format from the kinds table: per kind its incoming codes ("I020_HEAD"),
// then the request kinds ("I020": "20") and the X request kinds.
nb::object format_class(nb::module_& m) {
    nb::dict values = empty_dict();
    for (Kind kind : kListOrder) {
        const feedcore::KindRow& row = feedcore::row_of(kind);
        nb::set codes;
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.add(korvane::bind::str_of(code));
        values[korvane::bind::str_of(std::string(row.request) + "_HEAD")] = codes;
    }
    auto add_request = [&](Kind kind) {
        std::string_view request = feedcore::row_of(kind).request;
        values[korvane::bind::str_of(request)] = korvane::bind::str_of(request.substr(2));  // "I020" -> "20"
    };
    for (Kind kind : kListOrder)
        if (kind != Kind::Settle) add_request(kind);
    for (std::string_view x : feedcore::kOtherXRequests) values[korvane::bind::str_of(x)] = korvane::bind::str_of(x);
    for (Kind kind : kListOrder)
        if (const char* x = x_kind_of(kind)) values[x] = x;
    add_request(Kind::Settle);  // the closing data came later: Format names it last
    return korvane::bind::make_plain_class(m, "Format", values);
}

// The kinds table as the simulator reads it: (record, request kind, X request
// kind or "", incoming codes) per kind.
nb::object kinds_table() {
    nb::list rows = empty_list();
    for (const feedcore::KindRow& row : feedcore::kKindRows) {
        nb::list codes = empty_list();
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.append(korvane::bind::str_of(code));
        rows.append(tuple_of(korvane::bind::str_of(row.record), korvane::bind::str_of(row.request.substr(2)),
                             korvane::bind::str_of(row.x_request), nb::tuple(codes)));
    }
    return nb::tuple(rows);
}

}  // namespace

}  // namespace korvane::bind::quote::homefeed

using namespace korvane::bind::quote::homefeed;
namespace nb = nanobind;
namespace quote = korvane::bind::quote;
namespace session = korvane::bind::session;
using korvane::bind::interned;

namespace {

// The module's own state type of the feed (each class is bound to its own C++ type).
struct HomeFeedState : quote::FeedState {};

constexpr const char* kSwitchResult =
    "##### 回傳值 tuple[bool, str]\n"
    "| 參數 | 說明 |\n|---|---|\n"
    "| (True, \"\") | 切換連線成功 |\n"
    "| (False, 錯誤訊息) | 切換連線失敗: 查無主機或無此服務權限 |\n\n";
constexpr const char* kSwitchExample =
    "ok, error = korvane.homefeed.set_sever_by_name(\"server1\")\nprint(\"連線成功\" if ok else error)\n";

}  // namespace

NB_MODULE(homefeed, m) {
    korvane::bind::begin_module(m);
    names.bind(m);
    korvane::bind::import_public_if_present(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public_if_present(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.homerecs");
    korvane::bind::import_public_if_present(m, "korvane.core.webcaller");
    // The names the class's declared types use, so that they resolve.
    korvane::bind::import_names(m, "typing", {"Any", "Callable", "Optional", "Tuple"});
    prepare_dispatch(m);

    constexpr const char* kEventType = "Optional[Callable[[Any, Any], None]]";
    korvane::bind::session::SessionType<HomeFeedState> cls(
        m, "HomeFeed",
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
    cls.init(&init)
        .def("start", &start, "啟動國內期貨行情連線")
        .def("_connect", &session::connect)
        .def(
            "get_current_server", [](nb::handle self) { return session::current_server(self, names, kTexts); },
            session::current_server_doc("homefeed",
                                        "##### 回傳值 tuple\n(主機, 埠號)；無此服務權限時為 (False, 錯誤訊息)。\n\n"))
        .def(
            "get_server_list", [](nb::handle self) { return session::server_list(self, names, kTexts); },
            session::server_list_doc("homefeed"));
    session::def_with_signature(
        cls.type(), "set_sever_by_name",
        nb::cpp_function(&switch_server, nb::name("set_sever_by_name"), nb::arg("self"), nb::arg("servername").none()),
        session::switch_server_doc("homefeed", kSwitchResult, kSwitchExample), {"servername"}, nullptr, kPair);
    define_subscribed_lists(cls);
    define_queries(cls);
    define_registrations(cls);
    define_history_bars(cls);
    quote::def_frame_handler<&on_message>(cls, "_tcpclient_on_message");
    session::def_connection_events(cls, kEvents, &login, &end_waiting_queries);
    // The session's own transport-error handler in place of the shared one,
    // in the same place of the class (removed first: a second definition of a
    // name would only add an overload).
    nb::object callback = cls.type().attr(interned<"_callback">());
    nb::delattr(cls.type(), interned<"_tcpclient_on_error">());
    nb::delattr(cls.type(), interned<"_callback">());
    cls.def("_tcpclient_on_error", &on_transport_error, nb::arg("error").none());
    nb::setattr(cls.type(), interned<"_callback">(), callback);
    cls.def("close", &close_feed, session::kCloseDoc);
    format_class(m);
    m.attr(interned<"_KINDS">()) = kinds_table();
    korvane::bind::finish_module(m);
}
