#pragma once
// What the parts of the three market-data sessions (HomeFeed, OverseasFeed,
// EquityFeed) share: the support every part uses, the names it goes by, and
// the session texts, in which the feeds differ only by the values given.
// Each feed's parts live in korvane::bind::quote::<feed>, beside the feeds'
// shared parts in korvane::bind::quote (quote/push_dispatch.hpp,
// queries.hpp, subscriptions.hpp, history_bars.hpp); the feed's core
// namespace is `feedcore` there.
#include <nanobind/nanobind.h>

#include "quote/queries.hpp"
#include "quote/subscriptions.hpp"
#include "session/class.hpp"
#include "session/events.hpp"
#include "session/operation.hpp"
#include "session/tcp.hpp"
#include "runtime/text.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;
using session::log;
using session::report;
using session::SessionClass;
using session::text_of;

// The prefixes of the feeds' failure reports, named by the handler they come from.
inline constexpr const char* kOnConnected = "tcpclient_on_connected -Exception ";
inline constexpr const char* kOnMessage = "tcpclient_on_message -Exception ";

// A feed's server texts: its settings' server list; the rest is the same for every feed.
constexpr session::TcpSessionTexts server_texts(const char* server_list) {
    return {.server_list = server_list,
            .refuse_only_with_on_error = true,
            .switch_refusal_is_msg011 = true,
            .unknown_server = "查無主機"};
}

// A feed's event texts: every feed logs a failed connect as the connect handler's.
constexpr session::EventTexts event_texts(const char* connect_failure_report, const char* error_report,
                                          bool callback_failure_as_text, bool callback_declares_none) {
    return {.connect_failure_report = connect_failure_report,
            .connect_failure_log = kOnConnected,
            .error_report = error_report,
            .callback_failure_as_text = callback_failure_as_text,
            .callback_declares_none = callback_declares_none};
}

// What a feed keeps beside its Python fields: its registration lock and
// table, and its query locks.
struct FeedState : detail::RegistrationState, detail::QueryLanes {
    using Parts = session::StateParts<detail::RegistrationState, detail::QueryLanes>;
};

// A feed's fields as it is made: the shared ones, with the feed's own
// (`own`) set between them in the order the session keeps them.
template <class Own>
void init(nb::handle self, Own&& own) {
    for (nb::handle field : {interned<"_usersettings">(), interned<"_tcpclient">(), interned<"logger">()})
        set_attribute(self, field, nb::none());
    set_attribute<"_enabled">(self, false);
    own();
    set_attribute<"timeoutinterval">(self, 30);
    set_attribute<"last_disconnect_seconds">(self, 0);
    set_attribute<"last_disconnect_status">(self, false);
}

// Starts a feed as start_feed does and connects it when it may, with the
// client of its history bars first where it has them (`bars_path`).
inline void start(nb::handle self, const session::Globals& names, const session::FeedStart& feed,
                  const char* bars_path = nullptr) {
    Owned settings = session::start_feed(self, names, feed);
    if (!settings.is_valid()) return;
    if (bars_path)
        set_attribute<"technicalanalysisclient">(
            self,
            call_or_park(names.get<"WebCaller">(), attribute<"technical_analysis_ip">(settings), nb::str(bars_path)));
    call_method<"_connect">(self);
}

}  // namespace korvane::bind::quote
