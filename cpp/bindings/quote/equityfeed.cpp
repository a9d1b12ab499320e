// korvane.quote.equityfeed: the stock market-data session EquityFeed and the
// package kind codes Format.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "quote/stockfill.hpp"
#include "equityfeed/body.hpp"
#include "equityfeed/kinds.hpp"
#include "equityfeed/records.hpp"
#include "support/gil_release.hpp"
#include "support/method.hpp"
#include "support/module_setup.hpp"
#include "support/session_answers.hpp"
#include "support/session_class.hpp"
#include "support/session_docs.hpp"
#include "support/push_callbacks.hpp"
#include "support/session_events.hpp"
#include "support/session_registry.hpp"
#include "support/session_signature.hpp"
#include "support/session_state.hpp"
#include "support/session_tcp.hpp"
#include "support/text.hpp"

namespace nb = nanobind;
namespace equityfeed = korvane::equityfeed;
namespace session = korvane::bind::session;
using korvane::bind::SessionClass;
using session::log;
using session::normal_code;
using session::report;
using session::text_of;

namespace {

// The module namespace, bound first in NB_MODULE; every look-up through it reads the current
// binding, so a class the user replaces in the module is the one used.
session::Globals names;

// The server list is read from the settings attribute equityfeed_server_list, which UserSettings
// fills with an empty dict.
constexpr session::TcpSessionTexts kTexts{
    .server_list = "equityfeed_server_list",
    .refuse_only_with_on_error = true,
    .switch_refusal_is_msg011 = true,
    .unknown_server = "查無主機",
};

// A connect failure is reported under the on_message prefix but logged under the on_connected one.
constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_message -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "tcpclient_on_message -Exception ",
    .callback_failure_as_text = true,
};

// The kinds table of the core: per routed package code its request member,
// registration kind, callback and answer queue.
using Routing = equityfeed::KindRow;
using equityfeed::ItemKind;
using enum equityfeed::ItemKind;
using equityfeed::Queue;
using enum equityfeed::Queue;
// kRoutes is indexed by a package's kind, kQueues by a row's queue field.
constexpr const auto& kRoutes = equityfeed::kKindRows;
constexpr const auto& kQueues = equityfeed::kQueueNames;

// Looked up on every call rather than cached, so a replaced spec class takes effect at once.
nb::object spec() { return names["EquityFeedSpec"]; }
nb::object error_text(const char* name) { return names["Error"].attr(name); }

// ---------------------------------------------------------------- kinds of registration

// The request codes (members of EquityFeedSpec.TransCode) a registration of `kind` sends, in table order.
const std::vector<const char*>& codes_of(ItemKind kind) {
    // Built once, on first call: four lists, one per ItemKind value, each holding the member names
    // of its rows in kRoutes order. A registration of Stock thus sends one frame for each Stock
    // row.
    static const auto kCodes = [] {
        std::array<std::vector<const char*>, 4> by_kind;
        for (const Routing& row : kRoutes) by_kind[std::size_t(row.item)].push_back(row.member.data());
        return by_kind;
    }();
    return kCodes[std::size_t(kind)];
}

// ---------------------------------------------------------------- life cycle

void init(nb::handle self) {
    // Transport, settings and logger start as None; start fills them.
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    self.attr("_enabled") = false;
    // The callback names as the class declares them, including on_disonnected.
    for (const char* callback : {"on_error", "on_connected", "on_disonnected"}) nb::setattr(self, callback, nb::none());
    // The listed kinds' callbacks first, then the over-the-counter ones.
    for (bool otc : {false, true}) {
        for (const Routing& row : kRoutes)
            if ((row.item == OtcStock || row.item == OtcIndex) == otc) nb::setattr(self, row.callback, nb::none());
    }
    // One fresh queue.Queue per queue name, so instances never share answers.
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    for (const char* queue : kQueues) nb::setattr(self, queue, queue_type());
    self.attr("subscribes") = nb::list();
    self.attr("timeoutinterval") = 30;
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

// The facade must set _usersettings before calling start; each call makes a new logger and client.
void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    self.attr("logger") = session::new_logger(names, "equityfeed.txt");
    nb::object alive = spec().attr("alive")("API");
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("equityfeed_default_serverip"), settings.attr("equityfeed_default_serverport"),
        alive, session::head_set(spec().attr("HEAD_REAL"), spec().attr("HEAD_REPLY")));
    // Kept as the answer carries it, not turned into a bool.
    self.attr("_enabled") = settings.attr("auth_equityfeed");
    // The connect is made only when may_connect allows it; otherwise start ends with the client
    // built but idle.
    if (session::may_connect(self)) self.attr("_connect")();
}

// One frame per call, written whole with sendall on the client's socket.
void send_request(nb::handle self, nb::handle userid, nb::handle head, const char* code, nb::handle item) {
    nb::object frame = spec().attr("data")(userid, head, spec().attr("TransCode").attr(code), item);
    self.attr("_tcpclient").attr("socket").attr("sendall")(frame);
}

// On every connect: the login frame, then every listed item registered again
// under each kind it was registered as.
void send_login(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    if (settings.is_none()) return;  // closing: the settings are gone and nothing is sent
    nb::object userid = settings.attr("userid");
    self.attr("_tcpclient").attr("socket").attr("sendall")(spec().attr("connecting")(userid));
    // Maps each item to the list of ItemKind numbers it was registered as.
    nb::dict kinds = session::registered_as(self);
    nb::object head = spec().attr("REG_ITEM");
    session::register_again(self, self.attr("subscribes"), [&](nb::handle item) {
        // An item missing from the map sends nothing.
        nb::object registered = kinds.attr("get")(item, nb::list());
        for (nb::handle kind : nb::list(registered)) {
            // Each kind's codes go out again, e.g. an item registered as Stock and OtcStock gets
            // both kinds' frames.
            for (const char* code : codes_of(static_cast<ItemKind>(nb::cast<long>(kind))))
                send_request(self, userid, head, code, item);
        }
    });
}

void close_session(nb::handle self) {
    // Clearing the list and the kinds before closing means a later connect registers nothing
    // again.
    self.attr("_enabled") = false;
    self.attr("subscribes") = nb::list();
    session::registered_as(self).clear();
    session::close_transport(self);
}

// ---------------------------------------------------------------- snapshot queries

struct QueryRow {
    const char* name;
    const char* code;  // EquityFeedSpec.TransCode member
    // The reply operation, the queue's name and the queue, for snapshot_query.
    session::SnapshotQuery query;
    // The record class name shown in the documentation.
    const char* record;
    const char* summary;
    const char* data_doc;
    const char* example;  // item of the documentation's example
};

// Each kind's answers wait on its queue and come back in its record's reply.
constexpr QueryRow row(const char* name, std::size_t kind, const char* stem, const char* summary, const char* data_doc,
                       const char* example) {
    // Everything but the texts comes from the kind's routing row: e.g. query_tick_data (kind 2)
    // takes that row's member as its code, its queue and its record's reply.
    const Routing& routing = kRoutes[kind];
    const equityfeed::RecordShape& record = equityfeed::kRecords[routing.record];
    return {name, routing.member.data(), {{.stem = stem, .reply = record.reply}, kQueues[routing.queue], routing.queue, "  response"},
            record.record, summary, data_doc, example};
}

// query_otc_index_data reuses the stem query_index_data, so both share its log texts.
constexpr QueryRow kQueries[] = {
    row("query_base_data", 0, "query_base_data", "查詢普通個股基本資料", "基本資料物件", "2330"),
    row("query_tick_data", 2, "query_tick_data", "查詢最後普通股競價交易即時行情資訊", "即時行情資訊", "2330"),
    row("query_tick_open_close", 4, "query_tick_open_close", "查詢最後普通股競價交易開(收)盤價資料資訊",
        "開(收)盤價資料資訊", "2330"),
    row("query_otc_base_data", 1, "query_otc_base_data", "查詢otc普通個股基本資料", "otc普通個股基本資料", "5483"),
    row("query_otc_tick_data", 3, "query_otc_tick_data", "查詢otc最後普通股競價交易即時行情資訊", "即時行情資訊", "5483"),
    row("query_otc_tick_open_close", 5, "query_otc_tick_open_close", "查詢otc最後普通股競價交易開(收)盤價資料資訊",
        "開(收)盤價資料資訊", "5483"),
    row("query_index_data", 6, "query_index_data", "查詢最後指數資料資訊", "最後指數資料資訊", "IX0001"),
    row("query_otc_index_data", 7, "query_index_data", "查詢最後櫃買指數資料資訊", "最後指數資料資訊", "IX0043"),
};

// An answer belongs to the asked item when its code names it; an answer
// without a code (the service has no data for the item) names none and is
// taken as it comes.
bool answers(nb::handle record, const std::string& asked) {
    // stock_code is tried first, then index_code. Asking 2330: a record whose code normalizes to
    // 2330 answers; 2317 does not; an empty code answers.
    nb::object code = nb::getattr(record, "stock_code", nb::none());
    if (code.is_none()) code = nb::getattr(record, "index_code", nb::none());
    if (code.is_none()) return true;
    std::string named = normal_code(text_of(code));
    return named.empty() || named == asked;
}

// A stock query names one item (a stock or an index).
struct ItemAsk {
    nb::handle self;
    const QueryRow& row;
    nb::handle item;
    const char* begin_word = " begin";

    // No blank between item and the value, e.g. query_base_data item2330.
    std::string subject() const { return std::string(row.query.operation.stem) + " item" + text_of(item); }

    nb::object request() const {
        // The userid comes from open_settings on every request, not from a cached value.
        nb::object userid = session::open_settings(self, names).attr("userid");
        return spec().attr("data")(userid, spec().attr("HEAD_QUERY"),
                                   spec().attr("TransCode").attr(row.code), item);
    }

    // Returns nothing for an answer to the asked item, otherwise the answer's text for
    // snapshot_query.
    std::optional<std::string> stranger(nb::handle answer) const {
        if (answers(answer, normal_code(text_of(item)))) return std::nullopt;
        return text_of(answer);
    }
};

nb::object query(nb::handle self, nb::handle item, const QueryRow& row) {
    return session::snapshot_query(self, names, row.query, ItemAsk{self, row, item});
}

// A Markdown docstring built from the row: summary, parameter table, reply table and an example
// call.
std::string query_doc(const QueryRow& row) {
    return std::string(row.summary) +
           "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| item | str | 股票代碼 |\n\n"
           "##### 回傳值 " + row.query.operation.reply + "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | " + row.record + " | " + row.data_doc +
           " |\n\n##### 範例\n```python\nreply = korvane.equityfeed." + row.name + "(\"" + row.example +
           "\")\nprint(reply)\n```\n";
}

// ---------------------------------------------------------------- subscriptions

struct RegistrationRow {
    const char* name;
    ItemKind kind;
    // The subscribe flag picks REG_ITEM or UNREG_ITEM and which branch keep takes.
    session::Registration texts;  // the lead takes the item directly after it
    const char* summary;
    const char* item_doc;
};

// sub_index and sub_otc_index share the subscribe texts; each unsub row carries its own.
constexpr RegistrationRow kRegistrations[] = {
    {"sub_stock", Stock, {true, "sub_stock item", "sub_stock -Exception ", "註冊發生失敗 "}, "註冊股票行情", "股票代碼"},
    {"unsub_stock", Stock, {false, "unsub_stock  item", "unsub_stock -Exception ", "反註冊發生失敗 "}, "反註冊",
     "股票代碼"},
    {"sub_otc", OtcStock, {true, "sub_otc item", "sub_otc -Exception ", "註冊發生失敗 "}, "註冊otc行情", "股票代碼"},
    {"unsub_otc", OtcStock, {false, "unsub_otc  item", "unsub_otc -Exception ", "反註冊發生失敗 "}, "反註冊",
     "股票代碼"},
    {"sub_index", ListedIndex, {true, "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 "}, "註冊指數資訊",
     "指數代碼"},
    {"unsub_index", ListedIndex, {false, "unsub_index item", "unsub_index -Exception ", "反註冊指數發生失敗 "},
     "反註冊指數資訊", "指數代碼"},
    {"sub_otc_index", OtcIndex, {true, "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 "},
     "註冊櫃買指數資訊", "指數代碼"},
    {"unsub_otc_index", OtcIndex, {false, "unsub_otc_index item", "unsub_otc_index -Exception ", "反註冊櫃買發生失敗 "},
     "反註冊櫃買指數資訊", "指數代碼"},
};

// Only a text itself is an item; a subclass of str, None or any other value
// is refused before any step runs.
void require_text(nb::handle item) {
    // The exact test refuses str subclasses too.
    if (PyUnicode_CheckExact(item.ptr())) return;
    std::string message =
        std::string("Argument 'item' has incorrect type (expected str, got ") + Py_TYPE(item.ptr())->tp_name + ")";
    throw nb::type_error(message.c_str());
}

// A stock registration names one item; `subscribes` keeps it and the kinds
// it was registered as, in step.
struct ItemEntry {
    nb::handle self;
    const RegistrationRow& row;
    nb::handle item;
    const char* begin_word = " begin";

    std::string line(const char* lead) const { return lead + text_of(item); }

    // No checks beyond require_text are needed before sending.
    void check() const {}

    // One frame per code of the row's kind, in table order.
    void send() const {
        nb::object userid = self.attr("_usersettings").attr("userid");
        nb::object head = spec().attr(row.texts.subscribe ? "REG_ITEM" : "UNREG_ITEM");
        for (const char* code : codes_of(row.kind)) send_request(self, userid, head, code, item);
    }

    // An unsubscribe drops the item and every kind kept for it, whichever kind is asked: after
    // sub_stock and sub_otc on 5483, unsub_otc removes both.
    void keep() const {
        nb::object subscribes = self.attr("subscribes");
        nb::dict kinds = session::registered_as(self);
        session::Listed listed = session::listed_in(subscribes, item);
        if (!row.texts.subscribe) {
            if (listed) session::remove_listed(subscribes, item, listed);
            session::forget_registered(kinds, item);
            return;
        }
        if (!listed) {
            subscribes.attr("append")(item);
            // A newly listed item gets a fresh, empty kinds list.
            kinds[item] = nb::list();  // whatever was kept for an entry the user removed is stale
        }
        // setdefault covers an item listed in subscribes but absent from the map.
        nb::object held = kinds.attr("setdefault")(item, nb::list());
        nb::int_ kind(static_cast<long>(row.kind));
        // PySequence_Contains gives -1 on error, 0 or 1; a kind already held is not appended
        // twice.
        int known = PySequence_Contains(held.ptr(), kind.ptr());
        if (known < 0) nb::raise_python_error();
        if (!known) held.attr("append")(kind);
    }
};

nb::object register_item(nb::handle self, const RegistrationRow& row, nb::handle item) {
    // Runs before register_entry, so a wrong type raises TypeError instead of a reply.
    require_text(item);
    return session::register_entry(self, names, row.texts, ItemEntry{self, row, item});
}

// The index codes the index registrations take, with their names where known.
std::string index_table(ItemKind kind) {
    struct Index {
        const char* code;
        const char* name;
    };
    // Entries with no known name print with an empty name cell.
    static constexpr Index kListed[] = {
        {"IX0001", "臺股指數"}, {"TW50", "臺灣50指數"}, {"TWMC", ""}, {"TWIT", ""}, {"TWEI", ""}, {"TWDP", ""},
        {"EMP99", ""}, {"CG100", ""}, {"FRMSA", ""}, {"HC100", ""}, {"EDRL2", ""}, {"EDRIN", ""}, {"TTDRL2", ""},
        {"TTDRIN", ""}, {"SC300", ""}, {"FDRL2", ""}, {"FDRIN", ""}, {"DVA150", ""}, {"DVA100", ""}, {"BC30", ""},
        {"INE30", ""}, {"ITE30", ""}, {"LV30", ""}, {"LB100", ""}, {"BC30-1", ""}, {"SMC50", ""}, {"SAM50", ""},
        {"F4GTTE", ""}, {"IR0091", ""}, {"IR0095", ""}, {"IR0112", ""}, {"IR0113", ""}, {"IR0114", ""},
        {"IR0115", ""}, {"IR0116", ""}, {"IR0117", ""}, {"IX0103", ""}, {"IX0104", ""}, {"IX0106", ""},
        {"IX0107", ""}, {"IX0108", ""}, {"IX0109", ""}, {"IX0110", ""}, {"IX0114", ""},
    };
    static constexpr Index kOtc[] = {
        {"IX0043", "櫃買指數"}, {"GTSM50", "富櫃五十指數"}, {"TWTBI", "指標公債指數"}, {"GAME", "線上遊戲業指數"},
        {"GTHD", "高殖利率指數"}, {"EMP88", "勞工就業88指數"}, {"GTCI", "櫃買薪酬指數"},
        {"TPCGI", "櫃買公司治理指數"}, {"IR0118", "富櫃200報酬指數"}, {"IX0103", "臺灣生技指數"},
        {"IX0108", "臺灣中小型公司治理指數"}, {"IX0109", "臺灣IPO指數"}, {"IX0118", "富櫃200指數"},
    };
    std::string table = "##### 指數代碼\n| 指數代碼 | 指數名稱 |\n|---|---|\n";
    auto add = [&](const Index& index) { table += std::string("| ") + index.code + " | " + index.name + " |\n"; };
    // Any kind but ListedIndex gets the OTC table; registration_doc calls this only for the two
    // index kinds.
    if (kind == ListedIndex) for (const Index& index : kListed) add(index);
    else for (const Index& index : kOtc) add(index);
    return table + "\n";
}

// The example item follows the kind: IX0001, IX0043, or 2330 for the stock kinds.
std::string registration_doc(const RegistrationRow& row) {
    bool index = row.kind == ListedIndex || row.kind == OtcIndex;
    return std::string(row.summary) + "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| item | str | " +
           row.item_doc + " |\n\n" + (index ? index_table(row.kind) : std::string()) +
           "##### 回傳值 Tuple[bool, str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| bool | bool | 是否成功 |\n| str | str | 錯誤訊息 |\n\n##### 範例\n```python\nok, error = korvane.equityfeed." +
           row.name + "(\"" + (row.kind == ListedIndex ? "IX0001" : row.kind == OtcIndex ? "IX0043" : "2330") +
           "\")\n```\n";
}

// ---------------------------------------------------------------- incoming frames

// Frames larger than this are decoded with the GIL released; for smaller
// ones giving the GIL up would cost more than the work itself.
constexpr std::size_t kReleaseGilAbove = 64 * 1024;

// The record types as the module namespace names them, held for the process.
std::array<korvane::bind::native::NamedRecord, equityfeed::kRecordCount> g_records{};
// Filled at module load and indexed by package kind.
std::array<PyObject*, equityfeed::kKindCount> g_callbacks{};  // the push callback attribute names, interned
std::array<korvane::bind::native::SpareRecord, equityfeed::kRecordCount> g_spares{};

// Runs after the imports in NB_MODULE, binding each record by its name in m; interning failure
// raises with earlier entries kept.
void capture_records(nb::module_& m) {
    for (std::size_t k = 0; k < equityfeed::kKindCount; ++k) {
        g_callbacks[k] = PyUnicode_InternFromString(kRoutes[k].callback);
        if (!g_callbacks[k]) nb::raise_python_error();
    }
    for (std::size_t r = 0; r < equityfeed::kRecordCount; ++r) g_records[r].bind(m, equityfeed::kRecords[r].record);
}

// The record the module namespace's class makes from the package's columns:
// filled straight from the frame while that class is still the native one
// (into the spare record of its type, when there is one).
nb::object record_of(const equityfeed::Package& package, korvane::bind::native::SpareRecord* spare = nullptr) {
    // The record index comes from the package's kind row.
    std::size_t r = kRoutes[package.kind].record;
    const korvane::bind::native::NamedRecord& record = g_records[r];
    nb::object type = record.named();
    // While the namespace's class is still the native one the record is filled directly; otherwise
    // the user's class is called with a list of column texts, or an empty list when the package
    // has no columns.
    if (record.untouched(type)) {
        PyObject* made =
            korvane::bind::stock::fill_record(record.layout(), r, package, spare ? spare->take() : nullptr);
        if (!made) nb::raise_python_error();
        return nb::steal(made);
    }
    if (package.count == 0) return type(nb::list());
    return type(korvane::bind::native::wire_texts(package.columns, korvane::frames::kSplitCode[0]));
}

void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        char* data = nullptr;
        Py_ssize_t size = 0;
        // The message must be bytes; anything else, None included, raises here.
        if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) < 0) nb::raise_python_error();
        // The view points into the bytes object, which stays alive and unchanged while the caller
        // holds it.
        std::string_view bytes(data, static_cast<std::size_t>(size));
        equityfeed::Frame frame;
        // Over 65536 bytes the frame is opened with the GIL released; exactly 65536 is decoded
        // with it held.
        if (bytes.size() > kReleaseGilAbove) {
            korvane::bind::GilRelease release;
            equityfeed::open_frame(bytes, frame);
        } else {
            equityfeed::open_frame(bytes, frame);
        }
        // Callbacks are looked up per frame through this helper.
        session::PushCallbacks callbacks(self);
        equityfeed::Packages packages(frame.route, frame.text);
        equityfeed::Package package;
        session::FrameInterrupt interrupt;
        while (packages.next(package)) {
            const Routing& routing = kRoutes[package.kind];
            interrupt.guard(self, [&] {
                // Reply packages go to their kind's queue; pushed ones go to the kind's callback.
                if (frame.route == equityfeed::Route::Reply) {
                    session::hand_over(self, self.attr(kQueues[routing.queue]), routing.queue, record_of(package));
                    return;
                }
                nb::object callback = callbacks(g_callbacks[package.kind]);
                // With no callback set, no record is built.
                if (callback.is_none()) return;
                std::size_t r = routing.record;
                nb::object record = record_of(package, &g_spares[r]);
                session::deliver(callback, record);
                // The record is offered back as its type's spare only after the callback returns.
                g_spares[r].offer(record, g_records[r].layout());
            });
        }
        // Any interrupt held back while packages ran is passed on after all of them.
        interrupt.pass_on();
    });
}

// ---------------------------------------------------------------- Format

// Format: every code by its member name, in name order.
void define_format(nb::module_& m) {
    // Pairs sort by member name first, so Format lists routed and other codes together in name
    // order.
    std::vector<std::pair<std::string_view, std::string_view>> codes;
    for (const Routing& row : kRoutes) codes.emplace_back(row.member, row.code);
    for (const equityfeed::OtherCode& other : equityfeed::kOtherCodes) codes.emplace_back(other.member, other.code);
    std::sort(codes.begin(), codes.end());
    nb::dict values;
    for (const auto& [member, code] : codes) values[korvane::bind::str_of(member)] = korvane::bind::str_of(code);
    korvane::bind::make_plain_class(m, "Format", values);
}

}  // namespace

NB_MODULE(equityfeed, m) {
    // Bound before anything else looks names up.
    names.bind(m);
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.sdata");
    // After the imports, so the record names it binds exist in m.
    capture_records(m);
    korvane::bind::import_names(m, "typing", {"Tuple", "Any", "Callable", "Optional"});

    const char* untyped = "Optional[Callable[[Any, Any], None]]";
    // The push callbacks carry a true flag, unlike on_error, on_connected and on_disonnected.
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
             nb::arg("servername").none(), session::switch_server_doc("equityfeed", session::kSwitchResultOrNone))
        .def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("equityfeed", "str"));
    // kQueries has static storage, so the reference each function captures lives as long as the
    // functions.
    for (const QueryRow& row : kQueries) {
        nb::object function =
            nb::cpp_function([&row](nb::handle self, nb::handle item) { return query(self, item, row); },
                             nb::name(row.name), nb::arg("self"), nb::arg("item").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(query_doc(row)), {"item"}, nullptr,
                                    row.query.operation.reply);
    }
    for (const RegistrationRow& row : kRegistrations) {
        nb::object function =
            nb::cpp_function([&row](nb::handle self, nb::handle item) { return register_item(self, row, item); },
                             nb::name(row.name), nb::arg("self"), nb::arg("item").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(registration_doc(row)), {"item"},
                                    "str", "Tuple[bool, str]");
    }
    // .none() lets None in; the bytes conversion in on_message then raises.
    cls.def("_tcpclient_on_message", &on_message, nb::arg("message").none());
    // send_login runs on each connect.
    session::def_connection_events(cls, kEvents, &send_login);
    cls.def("close", &close_session, session::kCloseDoc);
    define_format(m);
    korvane::bind::finish_module(m);
}
