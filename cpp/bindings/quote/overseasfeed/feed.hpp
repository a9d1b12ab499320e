#pragma once
// The parts of the foreign futures market-data session OverseasFeed share:
// the module's names, the session's texts, the record kinds, the contract a
// query or registration names and the request frame. One file per part:
// connection.cpp, subscriptions.cpp, queries.cpp, incoming.cpp (pushed and
// answered frames), history_bars.cpp, module.cpp (the module, and Format).
#include <string>
#include <utility>

#include "overseasfeed/packages.hpp"
#include "quote/feed_session.hpp"
#include "session/operation.hpp"

namespace korvane::bind::quote::overseasfeed {

namespace feedcore = korvane::overseasfeed;  // the feed's side in cpp/core: kinds, frames, fields

inline session::Globals names;

constexpr session::TcpSessionTexts kTexts = quote::server_texts("overseasfeed_server_list");
constexpr session::EventTexts kEvents = quote::event_texts(quote::kOnConnected, quote::kOnMessage, false, true);

// The seven record kinds, in the order of their codes "P1" to "P7".
using Kind = feedcore::KindRow;
inline constexpr const auto& kKinds = feedcore::kKindRows;

inline Owned spec() { return names.get<"QuoteSpec">(); }

// One foreign request frame (query, registration or unregistration), written whole;
// refused as a closed session's (MSG011) once another thread's close() dropped the settings.
inline void send_request(nb::handle self, nb::handle head, nb::handle exchange, nb::handle symbol, nb::handle ym,
                         nb::handle cp, nb::handle strike) {
    Owned userid = attribute<"userid">(session::open_settings(self, names));
    Owned frame = call_method<"overseasrecs">(spec(), userid, head, interned<"PT">(), exchange, symbol, ym, cp, strike);
    session::send_on_session(self, frame);
}

// The five values that name a contract, as a query or registration takes them.
struct ContractArgs {
    nb::handle exchange, symbol, ym, cp, strike;

    std::string line(const std::string& lead) const {
        return lead + " exchange" + text_of(exchange) + " symbol" + text_of(symbol) + " ym" + text_of(ym) + " cp" +
               text_of(cp) + " strike" + text_of(strike);
    }
};

inline constexpr const char* kContractParams =
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| exchange | str | 交易所 |\n| symbol | str | 商品代號 |\n| ym | str | 年月 |\n"
    "| cp | str | CP |\n| strike | str | 履約價 |\n\n";

template <typename Body, typename... Extra>
nb::object method_function(const char* name, Body&& body, const Extra&... extra) {
    return nb::cpp_function(std::forward<Body>(body), nb::name(name), extra...);
}

void init(nb::handle self);
void start(nb::handle self);
void send_login(nb::handle self);
void end_waiting_queries(nb::handle self);
void close_session(nb::handle self);

void define_queries(SessionClass& cls);
void define_registrations(SessionClass& cls);
void define_history_bars(SessionClass& cls);

void capture_records(nb::module_& m);
void on_message(nb::handle self, nb::handle message);

}  // namespace korvane::bind::quote::overseasfeed
