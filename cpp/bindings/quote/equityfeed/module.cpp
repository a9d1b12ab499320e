// korvane.quote.equityfeed: the stock market-data session EquityFeed and the
// package kind codes Format.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "quote/equityfeed/feed.hpp"
#include "quote/push_dispatch.hpp"
#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "session/docs.hpp"
#include "quote/subscriptions.hpp"
#include "session/tcp.hpp"
#include "runtime/python_class.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::equityfeed {

namespace {

// Format: every code by its member name, in name order.
void define_format(nb::module_& m) {
    // Each pair holds a member name and its code, from every routed row of the kinds table and
    // from every other code.
    std::vector<std::pair<std::string_view, std::string_view>> codes;
    for (const Routing& row : kRoutes) codes.emplace_back(row.member, row.code);
    for (const feedcore::OtherCode& other : feedcore::kOtherCodes) codes.emplace_back(other.member, other.code);
    // Pairs sort by member name, then by code, so the class lists members in name order; if two
    // pairs share a name, the later one (the larger code) is the value kept.
    std::sort(codes.begin(), codes.end());
    nb::dict values = empty_dict();
    for (const auto& [member, code] : codes) values[korvane::bind::str_of(member)] = korvane::bind::str_of(code);
    korvane::bind::make_plain_class(m, "Format", values);
}

}  // namespace

}  // namespace korvane::bind::quote::equityfeed

using namespace korvane::bind::quote::equityfeed;
namespace nb = nanobind;
namespace quote = korvane::bind::quote;
namespace session = korvane::bind::session;

namespace {

// The module's own state type of the feed (each class is bound to its own C++ type).
struct EquityFeedState : quote::FeedState {};

}  // namespace

// Builds the module: its names, the public imports, the record types for pushed frames, the
// EquityFeed class with its methods, and Format.
NB_MODULE(equityfeed, m) {
    korvane::bind::begin_module(m);
    names.bind(m);
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.sdata");
    capture_records(m);
    korvane::bind::import_names(m, "typing", {"Tuple", "Any", "Callable", "Optional"});

    // The type text shared by the three connection callbacks, whose arguments carry no declared
    // type.
    const char* untyped = "Optional[Callable[[Any, Any], None]]";
    korvane::bind::session::SessionType<EquityFeedState> cls(
        m, "EquityFeed",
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
    // init sets every callback to None, makes each answer queue and empties the subscription list
    // before the session is used.
    cls.init(&init).def("start", &start).def("_connect", &session::connect);
    session::def_server_operations(cls, names, kTexts, "equityfeed");
    cls.def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("equityfeed", "str"));
    define_queries(cls);
    define_registrations(cls);
    // Each received frame goes to on_message: reply packages to their answer queues, pushed
    // packages to their callbacks.
    quote::def_frame_handler<&on_message>(cls, "_tcpclient_on_message");
    // send_login runs on every connect, so the login frame goes first and each listed item is
    // registered again under every kind it was registered as.
    session::def_connection_events(cls, kEvents, &send_login, &end_waiting_queries);
    // close disables the session and empties the subscription list and the registered kinds before
    // it closes the transport.
    cls.def("close", &close_session, session::kCloseDoc);
    define_format(m);
    korvane::bind::finish_module(m);
}
