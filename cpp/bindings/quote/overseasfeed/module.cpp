// korvane.quote.overseasfeed: the foreign futures market-data session
// OverseasFeed and its record-kind codes Format.
#include <string>
#include <string_view>

#include "quote/overseasfeed/feed.hpp"
#include "quote/push_dispatch.hpp"
#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "session/docs.hpp"
#include "quote/subscriptions.hpp"
#include "session/tcp.hpp"
#include "homefeed/packages.hpp"
#include "runtime/python_class.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::overseasfeed {

namespace {

// Format: the domestic feed's incoming codes of six kinds (as the domestic
// Format names them), then each record kind's code.
void define_format(nb::module_& m) {
    namespace home = korvane::homefeed;
    // Keys become the attribute names of the Format class and values their contents. Each domestic
    // kind contributes a set of codes, and each foreign kind contributes one code text.
    nb::dict values = empty_dict();
    // These are six domestic kinds, each read through home::row_of for its request text and its
    // codes.
    for (home::Kind kind : {home::Kind::Trade, home::Kind::HighLow, home::Kind::BeforeTrade, home::Kind::Index,
                            home::Kind::BidOffer, home::Kind::BeforeBidOffer}) {
        const home::KindRow& row = home::row_of(kind);
        nb::set codes;
        // Empty entries in a row's code list are skipped, so each set holds only non-empty codes.
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.add(korvane::bind::str_of(code));
        // The attribute name is the kind's request text with "_HEAD" appended. A request text "X"
        // gives attribute X_HEAD, holding that kind's code set.
        values[korvane::bind::str_of(std::string(row.request) + "_HEAD")] = codes;
    }
    // The foreign kinds follow, each constant name mapped to its single code text. Because these
    // are written after the _HEAD keys, a constant with the same name as a _HEAD key would replace
    // it.
    for (const Kind& kind : kKinds) values[korvane::bind::str_of(kind.constant)] = korvane::bind::str_of(kind.code);
    korvane::bind::make_plain_class(m, "Format", values);
}

}  // namespace

}  // namespace korvane::bind::quote::overseasfeed

using namespace korvane::bind::quote::overseasfeed;
namespace nb = nanobind;
namespace quote = korvane::bind::quote;
namespace session = korvane::bind::session;

namespace {

// The module's own state type of the feed (each class is bound to its own C++ type).
struct OverseasFeedState : quote::FeedState {};

}  // namespace

NB_MODULE(overseasfeed, m) {
    // begin_module runs before every other set-up step, and finish_module closes it as the last
    // step.
    korvane::bind::begin_module(m);
    // The shared `names` table is bound first. The queries and registrations later look up Common
    // and FContract through it.
    names.bind(m);
    korvane::bind::import_names(m, "typing", {"Tuple", "List", "Any", "Callable", "Optional"});
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    // The record module's names (FTickData*, FContract) enter this namespace here. capture_records
    // runs after this import, and the callback annotations below refer to these names.
    korvane::bind::import_public(m, "korvane.quote.overseasrecs");
    capture_records(m);
    korvane::bind::import_public(m, "korvane.core.webcaller");
    korvane::bind::import_names(m, "datetime", {"datetime", "timezone"});

    // Each pair is a callback attribute and its annotation text. The push and connection code
    // reads these attributes by name, so a renamed key here would no longer be found.
    korvane::bind::session::SessionType<OverseasFeedState> cls(
        m, "OverseasFeed",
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
    // Here are init, start and the connection step, which is taken from the shared session code.
    cls.init(&init).def("start", &start).def("_connect", &session::connect);
    // The common server operations are added, with their texts and the "overseasfeed" name.
    session::def_server_operations(cls, names, kTexts, "overseasfeed");
    cls.def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("overseasfeed", "FContract"));
    define_queries(cls);
    define_registrations(cls);
    define_history_bars(cls);
    // Received frames arrive at _tcpclient_on_message. A call with just the frame by position goes
    // straight to on_message, and any other call goes through nanobind's argument checks.
    quote::def_frame_handler<&on_message>(cls, "_tcpclient_on_message");
    // On connect the login is sent. When the connection ends, end_waiting_queries releases every
    // query still waiting.
    session::def_connection_events(cls, kEvents, &send_login, &end_waiting_queries);
    cls.def("close", &close_session, "關閉物件 ");
    // Format belongs to the module, not to the session class.
    define_format(m);
    korvane::bind::finish_module(m);
}
