// korvane.quote.equityfeed: the stock market-data session EquityFeed and the
// package kind codes Format.
#include "quote/equityfeed/feed.hpp"
#include "quote/frame_handler.hpp"
#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "session/docs.hpp"
#include "quote/subscriptions.hpp"
#include "session/tcp.hpp"

using namespace korvane::bind::quote::equityfeed;
namespace nb = nanobind;
namespace quote = korvane::bind::quote;
namespace session = korvane::bind::session;

namespace {

// The module's own state type of the feed (each class is bound to its own C++ type).
struct EquityFeedState : quote::FeedState {};

}  // namespace

NB_MODULE(equityfeed, m) {
    korvane::bind::begin_module(m);
    names.bind(m);
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.sdata");
    capture_records(m);
    korvane::bind::import_names(m, "typing", {"Tuple", "Any", "Callable", "Optional"});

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
    cls.init(&init).def("start", &start).def("_connect", &session::connect);
    session::def_server_operations(cls, names, kTexts, "equityfeed");
    cls.def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("equityfeed", "str"));
    define_queries(cls);
    define_registrations(cls);
    quote::def_frame_handler<&on_message>(cls, "_tcpclient_on_message");
    session::def_connection_events(cls, kEvents, &send_login, &end_waiting_queries);
    cls.def("close", &close_session, session::kCloseDoc);
    define_format(m);
    korvane::bind::finish_module(m);
}
