// korvane.quote.overseasfeed: the foreign futures market-data session
// OverseasFeed and its record-kind codes Format.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "frames/layout.hpp"
#include "homefeed/kinds.hpp"
#include "overseasfeed/body.hpp"
#include "overseasfeed/kinds.hpp"
#include "http/url.hpp"
#include "support/bar_service.hpp"
#include "support/foreign_ticks.hpp"
#include "support/gil_release.hpp"
#include "support/method.hpp"
#include "support/module_setup.hpp"
#include "support/records.hpp"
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
namespace overseasfeed = korvane::overseasfeed;
namespace session = korvane::bind::session;
namespace foreign = korvane::bind::foreign;
using korvane::bind::SessionClass;
using session::log;
using session::normal_code;
using session::report;
using session::text_of;

namespace {

// Module-level table of the names the session looks up by key, such as "QuoteSpec", "Error",
// "Common", "WebCaller" and "BarData". It is bound to the module at the start of NB_MODULE, before
// any function here reads it.
session::Globals names;

// Texts and switches that the shared TCP session helpers use to list, report and switch servers.
// The server list is read from the user-settings key "overseasfeed_server_list".
constexpr session::TcpSessionTexts kTexts{
    .server_list = "overseasfeed_server_list",
    .refuse_only_with_on_error = true,
    .switch_refusal_is_msg011 = true,
    .unknown_server = "查無主機",
};

// Prefixes for the reports and log lines that the shared connection event handlers write when
// connecting or handling a message fails.
constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_connected -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "tcpclient_on_message -Exception ",
    .callback_failure_as_text = false,
};

// The seven record kinds, in the order of their codes "P1" to "P7".
using Kind = overseasfeed::KindRow;
// Index k into this table is the kind number that a parsed record carries in record.kind. Each row
// names that kind's callback, queue, slot, record class, reply, Format constant and code.
constexpr const auto& kKinds = overseasfeed::kKindRows;

// The QuoteSpec object from the module's names. It builds every outgoing frame and holds the head
// constants used here.
nb::object spec() { return names["QuoteSpec"]; }

// One attribute of the Error object, read as a message. For example, error_text("MSG011") is the
// refusal that history_bars returns.
nb::object error_text(const char* name) { return names["Error"].attr(name); }

// ---------------------------------------------------------------- life cycle

void init(nb::handle self) {
    // Every attribute that the session's other methods read is given its empty value here. start()
    // reads _usersettings, so the caller must replace this None before calling start().
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    self.attr("_enabled") = false;
    for (const char* callback : {"on_error", "on_connected", "on_disonnected"}) nb::setattr(self, callback, nb::none());
    for (const Kind& kind : kKinds) nb::setattr(self, kind.callback, nb::none());
    // Each kind gets its own Queue, because queue_type() is called once per kind. A query waits on
    // its kind's queue for the parked answer.
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    for (const Kind& kind : kKinds) nb::setattr(self, kind.queue, queue_type());
    // A slot holds the last record of its kind from an answer that is still open, until the
    // answer's end mark arrives.
    for (const Kind& kind : kKinds) nb::setattr(self, kind.slot, nb::none());
    self.attr("subscribes") = nb::list();
    self.attr("timeoutinterval") = 30;
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

// The logger comes first, then the TCP client, then _enabled from auth_overseasfeed. The web
// caller is made and _connect runs only when session::may_connect allows it.
void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    self.attr("logger") = session::new_logger(names, "overseasfeed.txt");
    // The frame that spec().alive builds for "API" is handed to the client together with the two
    // heads FHEAD_REAL and FHEAD_QUERY.
    nb::object alive = spec().attr("alive")("API");
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("overseasfeed_default_serverip"), settings.attr("overseasfeed_default_serverport"),
        alive, session::head_set(spec().attr("FHEAD_REAL"), spec().attr("FHEAD_QUERY")));
    self.attr("_enabled") = settings.attr("auth_overseasfeed");
    if (!session::may_connect(self)) return;
    // The bar-data web caller for route "/Bar_fmarket" exists only on sessions that passed
    // may_connect.
    self.attr("technicalanalysisclient") = names["WebCaller"](settings.attr("technical_analysis_ip"), "/Bar_fmarket");
    self.attr("_connect")();
}

// One foreign request frame (query, registration or unregistration), written whole.
void send_request(nb::handle self, nb::handle head, nb::handle exchange, nb::handle symbol, nb::handle ym,
                  nb::handle cp, nb::handle strike) {
    // The user id is read from the settings on each call. With the fixed "PT" field and the five
    // contract values, overseasrecs builds one frame, which sendall writes in full.
    nb::object userid = self.attr("_usersettings").attr("userid");
    nb::object frame = spec().attr("overseasrecs")(userid, head, "PT", exchange, symbol, ym, cp, strike);
    self.attr("_tcpclient").attr("socket").attr("sendall")(frame);
}

// An answer whose end mark has not come yet is given up: after close(), and
// on a new connection, where the lost one's end marks can never arrive.
void drop_parked_answers(nb::handle self) {
    // Setting every slot to None discards records parked by an answer whose end mark never came,
    // so they can never be moved into a queue later.
    for (const Kind& kind : kKinds) nb::setattr(self, kind.slot, nb::none());
}

// On every connect: the login frame, then every subscribed contract
// registered again in list order.
void send_login(nb::handle self) {
    // Records parked on the lost connection are dropped before the login. That connection's end
    // marks cannot arrive on the new one.
    drop_parked_answers(self);
    nb::object settings = self.attr("_usersettings");
    if (settings.is_none()) return;  // closing: the settings are gone and nothing is sent
    self.attr("_tcpclient").attr("socket").attr("sendall")(spec().attr("connecting")(settings.attr("userid")));
    nb::object head = spec().attr("FREG_ITEM");
    // The five attributes are read before the closed check. Reading them can run user code that
    // closes the session, and then nothing is sent for that contract.
    session::register_again(self, self.attr("subscribes"), [&](nb::handle c) {
        nb::object exchange = c.attr("exchange"), symbol = c.attr("symbol"), ym = c.attr("ym"), cp = c.attr("cp"),
                   strike = c.attr("strike");
        if (session::closed(self)) return;  // reading the contract ran user code
        send_request(self, head, exchange, symbol, ym, cp, strike);
    });
}

void close_session(nb::handle self) {
    // _enabled is turned off first, then the parked answers and the subscription list are cleared.
    // Because the list is emptied, a later reconnect registers no contract again.
    self.attr("_enabled") = false;
    drop_parked_answers(self);
    self.attr("subscribes") = nb::list();
    session::close_transport(self);
}

// ---------------------------------------------------------------- snapshot queries

struct QueryRow {
    const char* name;
    std::size_t kind;  // index into kKinds
    // The stem and reply type of the operation, the name of the queue to wait on, and the kind
    // index, as the shared snapshot query takes them.
    session::SnapshotQuery query;
    const char* title;
};

// Each kind's answers wait on the kind's own queue and come back in the kind's reply.
constexpr QueryRow row(const char* name, std::size_t kind, const char* stem, const char* title) {
    // Everything but the name, stem and title comes from kKinds[kind]. For example, row(..., 5,
    // ...) uses the reply type and queue of kKinds[5].
    return {name, kind, {{.stem = stem, .reply = kKinds[kind].reply}, kKinds[kind].queue, kind}, title};
}

// The kind index is given per row, not taken from the position. Open/close uses kind 5 and
// high/low uses kind 4, so their rows appear in the opposite order to their kinds.
constexpr QueryRow kQueries[] = {
    row("query_tick_data_trade", 0, "query_tickdatatrade", "查詢最後成交價量"),
    row("query_tick_data_bid", 1, "query_tickdatabid", "查詢最佳買進報價"),
    row("query_tick_data_offer", 2, "query_tickdataoffer", "最佳賣出報價"),
    row("query_tick_data_implied", 3, "query_tickdataimplied", "隱含買賣價量"),
    row("query_tick_data_open_close", 5, "query_tickdataopenclose", "查詢開收盤價"),
    row("query_tick_data_high_low", 4, "query_tickdatahighlow", "查詢最高最低價"),
    row("query_tick_data_settle", 6, "query_tickdatasettle", "查詢結算價"),
};

// The five values that name a contract, as a query or registration takes them.
struct ContractArgs {
    // Borrowed handles that live only for the Python call that made them.
    nb::handle exchange, symbol, ym, cp, strike;

    // Each label is followed directly by text_of of its value. For example, lead
    // "query_tickdatatrade" with exchange "CME" gives "query_tickdatatrade exchangeCME symbol…".
    std::string line(const std::string& lead) const {
        return lead + " exchange" + text_of(exchange) + " symbol" + text_of(symbol) + " ym" + text_of(ym) + " cp" +
               text_of(cp) + " strike" + text_of(strike);
    }
};

// An answer matches only when all five values, each turned to text and passed through normal_code,
// equal the asked ones. A missing or None attribute fails the match. The exchange is read from the
// attribute named "exchage".
bool answers(nb::handle record, const ContractArgs& asked) {
    const std::pair<const char*, nb::handle> pairs[] = {
        {"exchage", asked.exchange}, {"symbol", asked.symbol}, {"ym", asked.ym},
        {"cp", asked.cp},            {"strike", asked.strike},
    };
    for (const auto& [field, value] : pairs) {
        nb::object got = nb::getattr(record, field, nb::none());
        if (got.is_none() || normal_code(text_of(got)) != normal_code(text_of(value))) return false;
    }
    return true;
}

// A foreign query names one contract; its answer names the same five values.
struct ContractAsk {
    // The strategy object that session::snapshot_query drives for one query: a subject for its
    // logs, the request frame, and a test for answers to other contracts.
    nb::handle self;
    const QueryRow& row;
    const ContractArgs& asked;
    const char* begin_word = "begin";

    std::string subject() const { return asked.line(row.query.operation.stem); }

    // A contract that Common.check_symbol reports as False is declined before the settings are
    // opened or any frame is built. The request uses the FHEAD_QUERY head.
    nb::object request() const {
        nb::object known = names["Common"].attr("check_symbol")(asked.exchange, asked.symbol);
        if (session::equals(known, Py_False)) throw session::Decline{nb::str("無此商品權限")};
        nb::object userid = session::open_settings(self, names).attr("userid");
        return spec().attr("overseasrecs")(userid, spec().attr("FHEAD_QUERY"), "PT",
                                           asked.exchange, asked.symbol, asked.ym, asked.cp, asked.strike);
    }

    // No value means the answer belongs to this query. Otherwise the answer's text is returned, so
    // the query helper can report the answer that named another contract.
    std::optional<std::string> stranger(nb::handle answer) const {
        if (answers(answer, asked)) return std::nullopt;
        return text_of(answer);
    }
};

nb::object query(nb::handle self, const QueryRow& row, const ContractArgs& asked) {
    return session::snapshot_query(self, names, row.query, ContractAsk{self, row, asked});
}

// The parameter table shared by the docstrings of all query and registration methods.
constexpr const char* kContractParams =
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| exchange | str | 交易所 |\n| symbol | str | 商品代號 |\n| ym | str | 年月 |\n"
    "| cp | str | CP |\n| strike | str | 履約價 |\n\n";

// Each query's docstring: its title, the shared parameters, and a reply table whose data column
// names the kind's record class.
std::string query_doc(const QueryRow& row) {
    return std::string(row.title) + "\n\n" + kContractParams + "##### 回傳值 " + row.query.operation.reply +
           "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n"
           "| data | " + kKinds[row.kind].record + " | 資料 |\n\n##### 範例\n```python\nreply = korvane.overseasfeed." +
           row.name + "(\"CME\", \"ES\", \"202512\", \"\", \"F\")\nprint(reply)\n```\n";
}

// ---------------------------------------------------------------- subscriptions

struct RegistrationRow {
    const char* name;
    session::Registration texts;
    // The head is looked up on QuoteSpec by name when the frame is sent.
    const char* head;  // QuoteSpec member of the request head
    const char* title;
};

// The first value of each Registration is the flag read as texts.subscribe. It is true only for
// subscribe, which then runs the checks and adds the contract to the list. unsubscribe removes it.
constexpr RegistrationRow kRegistrations[] = {
    {"subscribe", {true, "subscribe", "subscribe_tradebidoffer -Exception ", "註冊商品發生失敗 "}, "FREG_ITEM", "註冊"},
    {"unsubscribe", {false, "unsubscribe_", "unsubscribe_tradebidoffer -Exception ", "反註冊發生失敗 "}, "FUNREG_ITEM",
     "反註冊"},
};

// Both operations take texts only; anything else, a subclass of str
// included, is refused before any step runs.
void require_texts(const ContractArgs& args) {
    // PyUnicode_CheckExact rejects None and str subclasses alike, even though the binding lets
    // None through. For example, symbol=None raises "Argument 'symbol' has incorrect type
    // (expected str, got NoneType)".
    const std::pair<const char*, nb::handle> given[] = {
        {"exchange", args.exchange}, {"symbol", args.symbol}, {"ym", args.ym},
        {"cp", args.cp},             {"strike", args.strike},
    };
    for (const auto& [name, value] : given) {
        if (PyUnicode_CheckExact(value.ptr())) continue;
        std::string message = std::string("Argument '") + name + "' has incorrect type (expected str, got " +
                              Py_TYPE(value.ptr())->tp_name + ")";
        throw nb::type_error(message.c_str());
    }
}

// A foreign registration names one contract, kept in `subscribes` by its key.
struct ContractEntry {
    nb::handle self;
    const RegistrationRow& row;
    const ContractArgs& contract;
    const char* begin_word = "begin";

    std::string line(const char* lead) const { return contract.line(lead); }

    // Only subscribe is checked. The subscription count is limited through the settings key
    // "oversaesfeed_max_reg_counts", and then Common.check_symbol must not report False.
    // unsubscribe skips both checks.
    void check() const {
        if (!row.texts.subscribe) return;
        session::check_limit(self, names, self.attr("subscribes"), "oversaesfeed_max_reg_counts");
        nb::object known = names["Common"].attr("check_symbol")(contract.exchange, contract.symbol);
        if (session::equals(known, Py_False)) throw session::Decline{nb::str("商品不存在")};
    }

    void send() const {
        send_request(self, spec().attr(row.head), contract.exchange, contract.symbol, contract.ym, contract.cp,
                     contract.strike);
    }

    // The list key is an FContract built with strike before cp and two trailing zeros. keep_listed
    // adds or removes it according to the subscribe flag.
    void keep() const {
        nb::object key =
            names["FContract"](contract.exchange, contract.symbol, contract.ym, contract.strike, contract.cp, 0, 0);
        session::keep_listed(self.attr("subscribes"), key, row.texts.subscribe);
    }
};

// The type check runs before register_entry, so a non-str argument raises TypeError instead of
// returning a refusal tuple.
nb::object register_contract(nb::handle self, const RegistrationRow& row, const ContractArgs& contract) {
    require_texts(contract);
    return session::register_entry(self, names, row.texts, ContractEntry{self, row, contract});
}

// The docstring for subscribe and unsubscribe, whose reply is an (ok, error) tuple.
std::string registration_doc(const RegistrationRow& row) {
    return std::string(row.title) + "\n\n" + kContractParams +
           "##### 回傳值 Tuple[bool, str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n\n##### 範例\n```python\nok, error = korvane.overseasfeed." +
           row.name + "(\"CME\", \"ES\", \"202512\", \"F\", \"\")\n```\n";
}

// ---------------------------------------------------------------- incoming frames

// Frames larger than this are checked with the GIL released; for smaller
// ones giving the GIL up would cost more than the check itself.
constexpr std::size_t kReleaseGilAbove = 64 * 1024;

// The contract key class as the record module made it. While the module
// namespace still names it and its __init__ is the one it came with, the
// feed makes the key itself and sets the values that constructor would set;
// otherwise it calls the class as usual. Held for the life of the process.
struct NativeClass {
    PyObject* global = nullptr;  // the class's name in the module namespace
    // The FContract class object that the module held at import. It is compared by identity with
    // what the module names now.
    PyTypeObject* type = nullptr;
    // The __init__ taken from FContract's own __dict__. A replaced __init__ is a different object
    // and turns off the fast path.
    PyObject* init = nullptr;
    std::vector<PyObject*> names;  // values set, in order
};

struct NativeClasses {
    PyObject* module = nullptr;
    PyObject* init_name = nullptr;
    // The empty tuple passed to tp_new whenever a contract key is made without its __init__.
    PyObject* no_arguments = nullptr;
    NativeClass contract;
    PyObject* callbacks[overseasfeed::kKindCount] = {};  // the push callback attribute names
    // One record type per kind, bound in kind order by capture_records.
    korvane::bind::native::NamedRecord ticks[overseasfeed::kKindCount];
    // One spare record per kind. handle_push offers each delivered record back, and record_of
    // takes it as the target of the next push of that kind.
    korvane::bind::native::SpareRecord spares[overseasfeed::kKindCount];
};

// Filled once by capture_records at import. None of its references are released.
NativeClasses natives;

// Returns a new reference that the callers here keep for the life of the process. A failure raises
// the pending Python error.
PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) nb::raise_python_error();
    return s;
}

// Must run after korvane.quote.overseasrecs is imported into `m`, because it reads FContract and
// every record class from the module.
void capture_records(nb::module_& m) {
    natives.module = m.ptr();
    natives.init_name = interned("__init__");
    natives.no_arguments = PyTuple_New(0);
    if (!natives.no_arguments) nb::raise_python_error();
    NativeClass& contract = natives.contract;
    contract.global = interned("FContract");
    nb::object type = m.attr("FContract");
    // The reference to __init__ is released, so the identity test in contract_class compares it
    // with an object that is still alive.
    contract.init = nb::object(type.attr("__dict__")["__init__"]).release().ptr();
    // The dataclass field order is the order in which key() sets values on the fast path.
    // dataclasses.fields raises TypeError for a class that is not a dataclass, and module import
    // then fails.
    for (nb::handle field : nb::module_::import_("dataclasses").attr("fields")(type))
        contract.names.push_back(interned(nb::cast<std::string>(field.attr("name")).c_str()));
    contract.type = reinterpret_cast<PyTypeObject*>(type.release().ptr());
    for (std::size_t k = 0; k < overseasfeed::kKindCount; ++k) {
        natives.callbacks[k] = interned(kKinds[k].callback);
        natives.ticks[k].bind(m, kKinds[k].record);
    }
}

// The attribute is read from the module on every call, so a later reassignment of a module name is
// seen.
nb::object global(PyObject* name) {
    nb::object found = nb::steal(PyObject_GetAttr(natives.module, name));
    if (!found.is_valid()) nb::raise_python_error();
    return found;
}

// The contract key class the module namespace names now, and whether it is still the native one.
nb::object contract_class(bool& is_native) {
    const NativeClass& native = natives.contract;
    nb::object type = global(native.global);
    is_native = false;
    if (type.ptr() == reinterpret_cast<PyObject*>(native.type)) {
        PyObject* init = PyDict_GetItemWithError(native.type->tp_dict, natives.init_name);
        if (!init && PyErr_Occurred()) nb::raise_python_error();
        is_native = init == native.init;
    }
    return type;
}

void set_value(nb::handle object, PyObject* name, nb::handle value) {
    if (PyObject_SetAttr(object.ptr(), name, value.ptr()) < 0) nb::raise_python_error();
}

// One package's contract key, made once, on first use.
class PackageContract {
public:
    // Holds a reference to the package, so it must not outlive it. Both handlers build it per
    // package on the stack.
    explicit PackageContract(const overseasfeed::Package& package) : package_(package) {}

    std::span<const std::string_view> texts() const { return package_.contract; }

    // The first call makes the key and later calls return the same object. The seven contract
    // texts become str objects first.
    nb::handle key() {
        if (key_.is_valid()) return key_;
        nb::object texts[overseasfeed::kContractFields];
        for (std::size_t i = 0; i < overseasfeed::kContractFields; ++i) texts[i] = korvane::bind::str_of(package_.contract[i]);
        bool native = false;
        nb::object type = contract_class(native);
        const NativeClass& contract = natives.contract;
        // On the fast path, tp_new makes the instance without running __init__, and each dataclass
        // field is set by name from the texts in order. Otherwise the class the module names now
        // is called with the seven texts as positional arguments.
        if (native && contract.names.size() == overseasfeed::kContractFields) {
            key_ = nb::steal(contract.type->tp_new(contract.type, natives.no_arguments, nullptr));
            if (!key_.is_valid()) nb::raise_python_error();
            for (std::size_t i = 0; i < overseasfeed::kContractFields; ++i) set_value(key_, contract.names[i], texts[i]);
        } else {
            key_ = type(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
        }
        return key_;
    }

private:
    const overseasfeed::Package& package_;
    nb::object key_;
};

// The record the module namespace's class makes of a record piece: filled
// straight from the frame while that class is still the native one (into the
// spare record of its kind, when there is one).
nb::object record_of(const overseasfeed::Record& record, PackageContract& contract,
                     korvane::bind::native::SpareRecord* spare = nullptr) {
    // The class is looked up anew for each record. While it is untouched, the record is filled
    // from the wire texts (into the spare, when one is given). Otherwise the class gets the
    // contract key and the piece split on kSplitCode[0] as a list of str.
    const korvane::bind::native::NamedRecord& tick = natives.ticks[record.kind];
    nb::object type = tick.named();
    if (tick.untouched(type))
        return foreign::wire_record(tick.layout(), std::size_t(record.kind), contract.texts(), record.piece,
                                    spare ? spare->take() : nullptr);
    return type(contract.key(), korvane::bind::native::wire_texts(record.piece, korvane::frames::kSplitCode[0]));
}

// An answer's records wait in their kind's slot (the last one of a kind
// wins) until the end mark moves every filled slot into its queue.
void handle_answer(nb::handle self, const overseasfeed::Package& package) {
    // The end mark hands each non-empty slot to its kind's queue, passing the kind index, and then
    // empties the slot. Kinds the answer never filled are skipped.
    if (package.type == overseasfeed::Package::Type::End) {
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            const Kind& kind = kKinds[k];
            nb::object parked = self.attr(kind.slot);
            if (parked.is_none()) continue;
            session::hand_over(self, self.attr(kind.queue), k, parked);
            nb::setattr(self, kind.slot, nb::none());
        }
        return;
    }
    PackageContract contract(package);
    // The key is made before any record. A failure to make it propagates out before any slot is
    // changed.
    contract.key();
    overseasfeed::Records records(package.detail);
    overseasfeed::Record record;
    while (records.next(record)) {
        // Each record is built under its own guard, and setting the slot replaces any record of
        // that kind already parked.
        session::guard_message(self, [&] { nb::setattr(self, kKinds[record.kind].slot, record_of(record, contract)); });
    }
}

// A pushed record goes to its kind's callback; no record is built for a
// kind whose callback is None.
void handle_push(nb::handle self, const session::PushCallbacks& callbacks, const overseasfeed::Package& package,
                 session::FrameInterrupt& interrupt) {
    // Unlike answers, pushes make the contract key only if some record falls back to a replaced
    // record class.
    PackageContract contract(package);
    overseasfeed::Records records(package.detail);
    overseasfeed::Record record;
    while (records.next(record)) {
        // The callback is read for each record, through the PushCallbacks made once for this
        // frame.
        nb::object callback = callbacks(natives.callbacks[record.kind]);
        if (callback.is_none()) continue;
        interrupt.guard(self, [&] {
            korvane::bind::native::SpareRecord& spare = natives.spares[record.kind];
            // The record is made, delivered, and then offered back with its kind's layout. All
            // three steps run inside the frame interrupt's guard.
            nb::object made = record_of(record, contract, &spare);
            session::deliver(callback, made);
            spare.offer(made, natives.ticks[record.kind].layout());
        });
    }
}

void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        char* data = nullptr;
        Py_ssize_t size = 0;
        // For anything but bytes this raises TypeError, including the None that the binding
        // allows. The view points into the message, which the caller keeps alive for the whole
        // call.
        if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) < 0) nb::raise_python_error();
        std::string_view bytes(data, static_cast<std::size_t>(size));
        overseasfeed::Frame frame;
        std::string error;
        bool bad_utf8 = false;
        bool opened;
        // Only frames over 65536 bytes are opened with the GIL released. A frame of exactly 65536
        // bytes is opened with the GIL held.
        if (bytes.size() > kReleaseGilAbove) {
            korvane::bind::GilRelease release;
            opened = overseasfeed::open_frame(bytes, frame, error, bad_utf8);
        } else {
            opened = overseasfeed::open_frame(bytes, frame, error, bad_utf8);
        }
        if (!opened) {
            // For bad UTF-8, decoding the body raises the decoder's own error, so the
            // runtime_error is thrown only if that decode succeeds.
            if (bad_utf8) korvane::bind::str_of(frame.body);  // raises the decoder's own description
            throw std::runtime_error(error);
        }
        overseasfeed::Packages packages(frame.route, frame.body);
        overseasfeed::Package package;
        std::optional<session::PushCallbacks> callbacks;
        // PushCallbacks exist only for pushed frames. Answer frames never dereference `callbacks`.
        if (frame.route == overseasfeed::Route::Push) callbacks.emplace(self);
        session::FrameInterrupt interrupt;
        while (packages.next(package)) {
            if (package.type == overseasfeed::Package::Type::Skipped) continue;
            // Each package runs under the frame interrupt's guard. A fault package throws inside
            // the guard like any other failure, and pushes get the same interrupt to guard each
            // record.
            interrupt.guard(self, [&] {
                if (package.type == overseasfeed::Package::Type::Fault) throw std::runtime_error(package.fault);
                if (frame.route == overseasfeed::Route::Answer) handle_answer(self, package);
                else handle_push(self, *callbacks, package, interrupt);
            });
        }
        // Runs only after every package of the frame has been taken.
        interrupt.pass_on();
    });
}

// ---------------------------------------------------------------- history bars

// Epoch seconds of a date-time (one without a time zone is local time), cut
// toward zero; the empty text for a value that tests false.
std::string epoch_seconds(nb::handle moment) {
    // None, an empty value or any other false value gives the empty text, so the query key is sent
    // with no value.
    if (!session::truthy(moment)) return "";
    // A naive date-time is read as local time by astimezone. int() cuts the float timestamp toward
    // zero. For example, datetime(2024, 1, 2, tzinfo=utc) gives "1704153600".
    nb::object utc = names["timezone"].attr("utc");
    nb::object stamp = moment.attr("astimezone")(nb::arg("tz") = utc).attr("timestamp")();
    return text_of(nb::int_(stamp));
}

bool greater(nb::handle a, nb::handle b) {
    // A comparison that raises turns into a Python error here, instead of being read as false.
    int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (result < 0) nb::raise_python_error();
    return result == 1;
}

struct BarArgs {
    nb::handle interval, startdate, enddate, productkind, exchange, symbol, ym, cp, strike, count;
};

std::string begin_line(const BarArgs& a) {
    return "get_history_bardata -begin interval:" + text_of(a.interval) + ", startdate:" + text_of(a.startdate) +
           ", enddate:" + text_of(a.enddate) + ", productkind:" + text_of(a.productkind) +
           ", exchange:" + text_of(a.exchange) + ", symbol:" + text_of(a.symbol) + ", ym:" + text_of(a.ym) +
           ", cp:" + text_of(a.cp) + ", strike:" + text_of(a.strike) + " count:" + text_of(a.count);
}

// The query text; each value percent-encoded, so none can add or replace a key.
std::string bar_route(const BarArgs& a) {
    // productid joins the five contract texts with "|" before encoding. For example, it is
    // "CME|ES|202406|F|" when strike is empty.
    auto encoded = [](const std::string& value) { return korvane::http::percent_encode(value); };
    std::string productid = text_of(a.exchange) + "|" + text_of(a.symbol) + "|" + text_of(a.ym) + "|" +
                            text_of(a.cp) + "|" + text_of(a.strike);
    // fdate and date are always sent empty. Only ftime and time carry the start and end as epoch
    // seconds.
    return "?interval=" + encoded(text_of(a.interval)) + "&fdate=&ftime=" + encoded(epoch_seconds(a.startdate)) +
           "&date=&time=" + encoded(epoch_seconds(a.enddate)) + "&productkind=" + encoded(text_of(a.productkind)) +
           "&productid=" + encoded(productid) + "&count=" + encoded(text_of(a.count));
}

// Prices pass through float() and volume through int(). The loop stops once the list holds
// `wanted` bars. For example, wanted=3 keeps three bars, and wanted=0 still keeps the first bar.
nb::object bars_of(nb::handle answer, nb::handle wanted) {
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::object bar_type = names["BarData"];
    nb::list bars;
    for (nb::handle item : answer["data"]) {
        nb::object bar = bar_type();
        for (const char* plain : {"productId", "productkind", "date", "time"}) nb::setattr(bar, plain, item[plain]);
        for (const char* price : {"open", "high", "low", "close"}) nb::setattr(bar, price, builtins.attr("float")(item[price]));
        bar.attr("volume") = builtins.attr("int")(item["volume"]);
        bars.append(bar);
        if (!greater(wanted, nb::int_(nb::len(bars)))) break;
    }
    return bars;
}

nb::object history_bars(nb::handle self, const BarArgs& a) {
    nb::object reply_type = names["BarDataResponse"];
    auto reply = [&](bool ok, nb::handle error, nb::handle data) {
        return reply_type(nb::arg("ok") = ok, nb::arg("error") = error, nb::arg("data") = data);
    };
    // A failure is reported and logged. A refusal at 714 is only reported and returns its own text
    // as the error.
    auto fail = [&](const std::string& message, nb::handle error) {
        report(self, message);
        log(self, message);
        return reply(false, error, nb::none());
    };
    auto refuse = [&](const char* message) {
        report(self, message);
        return reply(false, nb::str(message), nb::none());
    };
    try {
        // A refused session gets the MSG011 error before anything is logged or checked.
        if (session::refused(self)) {
            report(self, error_text("MSG011"));
            return reply(false, error_text("MSG011"), nb::none());
        }
        log(self, begin_line(a));
        // The test runs on str(count), so 50 and "50" pass while "-5" and "5.0" are refused.
        if (!session::truthy(nb::str(a.count).attr("isdecimal")())) return refuse("查詢筆數請輸入數字");
        nb::object wanted = nb::module_::import_("builtins").attr("int")(a.count);
        // Up to 100 bars may be asked for. 101 is refused.
        if (greater(wanted, nb::int_(100))) return refuse("查詢不可超過100筆");
        // Daily bars allow up to 100 whole days between start and end. Any other interval allows
        // up to 100 minutes, measured as total_seconds()/60. For example, 2024-01-02 to 2024-03-01
        // is 59 days and passes.
        if (session::equals(a.interval, nb::str("D"))) {
            if (greater((a.enddate - a.startdate).attr("days"), nb::int_(100)))
                return refuse("查詢日K時指定的日期範圍超過100天");
        } else if (greater((a.enddate - a.startdate).attr("total_seconds")() / nb::int_(60), nb::int_(100))) {
            return refuse("查詢分K時指定的日期範圍超過100分鐘");
        }
        std::string route = bar_route(a);
        session::BarAnswer answer = session::ask_bar_service(self, route);
        // When the bar service reports a failure, that failure becomes both the logged text and
        // the returned error.
        if (answer.failure.is_valid())
            return fail("get_history_bardata -Error " + text_of(answer.failure), answer.failure);
        return reply(true, nb::str(""), bars_of(answer.body, wanted));
    } catch (nb::python_error& e) {
        // Only subclasses of Exception become a failed reply. Errors such as KeyboardInterrupt
        // propagate. A None date that breaks the subtraction lands here as TypeError.
        if (!e.matches(PyExc_Exception)) throw;
        nb::object message = nb::str(e.value());
        return fail("get_history_bardata -Exception " + text_of(message), message);
    } catch (const std::exception& e) {
        return fail(std::string("get_history_bardata -Exception ") + e.what(), nb::str(e.what()));
    }
}

constexpr const char* kHistoryDoc =
    "查詢歷史K線資料\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| interval | str | D:日K、1K:分K |\n"
    "| startdate | datetime | 起始日期 (格式: datetime(YYYY, MM, DD, HH, mm ,ss)) |\n"
    "| enddate | datetime | 結束日期 (格式: datetime(YYYY, MM, DD, HH, mm ,ss)) |\n"
    "| productkind | str | 商品種類 1:期貨 2:選擇權 4:期貨價差 |\n"
    "| exchange | str | 交易所代號 |\n| symbol | str | 商品代號 |\n| ym | str | 年月 (格式: YYYYMM) |\n"
    "| cp | str | 選擇權類型 (F: 期貨, C: 選擇權Call, P: 選擇權Put) |\n| strike | str | 履約價(選擇權用) |\n"
    "| count | int | 取得K線數量 |\n\n"
    "##### 回傳值 BarDataResponse\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | list[BarData] | 歷史K線資料 |\n\n"
    "##### 範例\n```python\nreply = korvane.overseasfeed.get_history_bardata(\"D\", datetime(2024, 1, 2), "
    "datetime(2024, 3, 1), \"1\", \"CME\", \"ES\", \"202406\", \"F\", \"\", 50)\nprint(reply)\n```\n";

// ---------------------------------------------------------------- declared operations

template <typename Body, typename... Extra>
nb::object method_function(const char* name, Body&& body, const Extra&... extra) {
    // Wraps a body as a named Python function with the given argument specs, ready for
    // def_with_signature to install on the class.
    return nb::cpp_function(std::forward<Body>(body), nb::name(name), extra...);
}

// ---------------------------------------------------------------- Format

// Format: the domestic feed's incoming codes of six kinds (as the domestic
// Format names them), then each record kind's code.
void define_format(nb::module_& m) {
    namespace home = korvane::homefeed;
    // For each of the six domestic kinds, the key is the request name plus "_HEAD" and the value
    // is a set of its non-empty codes. Each foreign kind's constant then maps to its code text.
    nb::dict values;
    for (home::Kind kind : {home::Kind::Trade, home::Kind::HighLow, home::Kind::BeforeTrade, home::Kind::Index,
                            home::Kind::BidOffer, home::Kind::BeforeBidOffer}) {
        const home::KindRow& row = home::row_of(kind);
        nb::set codes;
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.add(korvane::bind::str_of(code));
        values[korvane::bind::str_of(std::string(row.request) + "_HEAD")] = codes;
    }
    for (const Kind& kind : kKinds) values[korvane::bind::str_of(kind.constant)] = korvane::bind::str_of(kind.code);
    korvane::bind::make_plain_class(m, "Format", values);
}

}  // namespace

// names must be bound first, and capture_records must follow the overseasrecs import. The web
// caller and datetime names are imported after it.
NB_MODULE(overseasfeed, m) {
    names.bind(m);
    korvane::bind::import_names(m, "typing", {"Tuple", "List", "Any", "Callable", "Optional"});
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.overseasrecs");
    capture_records(m);
    korvane::bind::import_public(m, "korvane.core.webcaller");
    korvane::bind::import_names(m, "datetime", {"datetime", "timezone"});

    // The declared callback attributes and their type hints, one for each connection event and
    // each record kind.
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
             nb::arg("servername").none(), session::switch_server_doc("overseasfeed", session::kSwitchResultOrNone))
        .def("get_subscribe", &session::subscribe_list, session::subscribe_list_doc("overseasfeed", "FContract"));
    // The query methods take strike before cp, while the lambda stores the arguments in
    // ContractArgs order. The row is captured by reference into the static kQueries.
    for (const QueryRow& row : kQueries) {
        nb::object function = method_function(
            row.name,
            [&row](nb::handle self, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle strike,
                   nb::handle cp) { return query(self, row, {exchange, symbol, ym, cp, strike}); },
            nb::arg("self"), nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(),
            nb::arg("strike").none(), nb::arg("cp").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(query_doc(row)),
                                    {"exchange", "symbol", "ym", "strike", "cp"}, nullptr, row.query.operation.reply);
    }
    // The registration methods take cp before strike, matching ContractArgs directly.
    for (const RegistrationRow& row : kRegistrations) {
        nb::object function = method_function(
            row.name,
            [&row](nb::handle self, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                   nb::handle strike) { return register_contract(self, row, {exchange, symbol, ym, cp, strike}); },
            nb::arg("self"), nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(),
            nb::arg("cp").none(), nb::arg("strike").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(registration_doc(row)),
                                    {"exchange", "symbol", "ym", "cp", "strike"}, "str", "Tuple[bool, str]");
    }
    nb::object bars = method_function(
        "get_history_bardata",
        [](nb::handle self, nb::handle interval, nb::handle startdate, nb::handle enddate, nb::handle productkind,
           nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike, nb::handle count) {
            return history_bars(self, {interval, startdate, enddate, productkind, exchange, symbol, ym, cp, strike, count});
        },
        nb::arg("self"), nb::arg("interval").none(), nb::arg("startdate").none(), nb::arg("enddate").none(),
        nb::arg("productkind").none(), nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(),
        nb::arg("cp").none(), nb::arg("strike").none(), nb::arg("count").none());
    session::def_with_signature(
        cls.type(), "get_history_bardata", bars, kHistoryDoc,
        {"interval", "startdate", "enddate", "productkind", "exchange", "symbol", "ym", "cp", "strike", "count"}, nullptr,
        "BarDataResponse");
    // Every incoming TCP message enters here. A None message is let through by the binding and
    // fails on the bytes check inside the guard.
    cls.def("_tcpclient_on_message", &on_message, nb::arg("message").none());
    // The shared connect and disconnect handlers run send_login on each connection.
    session::def_connection_events(cls, kEvents, &send_login);
    cls.def("close", &close_session, "關閉物件 ");
    // Format is added after the class, and finish_module runs last.
    define_format(m);
    korvane::bind::finish_module(m);
}
