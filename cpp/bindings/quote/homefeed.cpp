// korvane.quote.homefeed: the domestic futures market-data session HomeFeed
// and its message-kind constants Format.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "homefeed/bars.hpp"
#include "homefeed/frame.hpp"
#include "homefeed/kinds.hpp"
#include "homefeed/record.hpp"
#include "quote/homefill.hpp"
#include "support/bar_service.hpp"
#include "support/gil_release.hpp"
#include "support/method.hpp"
#include "support/module_setup.hpp"
#include "support/native_record.hpp"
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
namespace homefeed = korvane::homefeed;
namespace session = korvane::bind::session;
using korvane::bind::escaped_text_of;
using korvane::bind::SessionClass;
using session::log;
using session::report;

namespace {

session::Globals names;

// Texts for the server-list and current-server methods: the settings attribute holding the server
// list, and the text reported for an unknown server, which is the same literal switch_server
// reports.
constexpr session::TcpSessionTexts kTexts{
    .server_list = "homefeed_server_list",
    .refuse_only_with_on_error = true,
    .switch_refusal_is_msg011 = true,
    .unknown_server = "查無主機",
};

// Passed to def_connection_events when the class is built; its error_report text also leads the
// report that on_transport_error sends to on_error.
constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_connected -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "tcpclient_on_connected -Exception ",
    .callback_failure_as_text = false,
};

using homefeed::Kind;

// The kinds in the order the session keeps, registers and resets them.
constexpr std::array<Kind, homefeed::kKindCount> kListOrder{
    Kind::Trade, Kind::HighLow, Kind::BeforeTrade, Kind::Open, Kind::Index, Kind::BidOffer, Kind::BeforeBidOffer,
    Kind::Settle,
};


// Builds a per-kind attribute name from the kind's table prefix and a suffix, so a prefix "p" with
// "_subscribes" gives "p_subscribes"; init, login, close and the dispatch slots all use names
// built this way.
std::string attribute(Kind kind, const char* suffix) { return std::string(homefeed::row_of(kind).prefix) + suffix; }
// No default is given to getattr, so a missing attribute raises AttributeError instead of
// returning None.
nb::object attr_of(nb::handle self, Kind kind, const char* suffix) {
    return nb::getattr(self, attribute(kind, suffix).c_str());
}

// ---------------------------------------------------------------- requests

// An X product: more than five characters, the fifth an "X" in either case.
bool is_x_product(nb::handle id) {
    // PyObject_Length returns -1 with a Python error set when the id has no length, and that error
    // is raised here.
    Py_ssize_t length = PyObject_Length(id.ptr());
    if (length < 0) nb::raise_python_error();
    // "TXFA4" has length 5 and is never an X product; "TXFAX4" has length 6 and its index 4 is
    // "X", so it is one.
    if (length <= 5) return false;
    // Indexes the id through Python and upper-cases that one character, so a lower-case "x" counts
    // too.
    return session::equals(id[4].attr("upper")(), nb::str("X"));
}

// Looks up a Format member by name through the bound globals; Format itself is built by
// format_class when the module loads.
nb::object format(const char* member) { return names["Format"].attr(member); }

// One quote request, written at once as one frame.
void send_request(nb::handle self, nb::handle head, const char* kind, nb::handle productkind, nb::handle id, bool x_form) {
    // The builder is chosen by x_form: xdata for an X product, data otherwise. Both take the same
    // five arguments.
    nb::object spec = names["QuoteSpec"];
    nb::object userid = self.attr("_usersettings").attr("userid");
    nb::object frame = spec.attr(x_form ? "xdata" : "data")(userid, head, format(kind), productkind, id);
    // The frame is written straight to the client's socket with sendall, so a send failure raises
    // in the caller.
    self.attr("_tcpclient").attr("socket").attr("sendall")(frame);
}

// The product kind is asked of Common for each id, so every request or registration without a
// remembered kind runs this Python call.
nb::object product_kind(nb::handle id) { return names["Common"].attr("get_productkind")(id); }

// ---------------------------------------------------------------- life cycle

void init(nb::handle self) {
    // These three stay None until start() fills them. login returns early while _usersettings is
    // None.
    for (const char* field : {"_usersettings", "_tcpclient", "logger"}) nb::setattr(self, field, nb::none());
    // The session starts disabled; start() sets this from the auth_homefeed setting.
    self.attr("_enabled") = false;
    self.attr("on_error") = nb::none();
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    // One Queue per kind under the kind's queue name; handle_answer hands each finished query
    // answer to the queue named for its kind.
    for (Kind kind : kListOrder) nb::setattr(self, homefeed::row_of(kind).queue, queue_type());
    // Each _temp slot holds the last record of a query answer until that answer's end mark
    // arrives.
    for (Kind kind : kListOrder) nb::setattr(self, attribute(kind, "_temp").c_str(), nb::none());
    // Each kind keeps its own list of registered ids; login registers every entry of these lists
    // again after each connect.
    for (Kind kind : kListOrder) nb::setattr(self, attribute(kind, "_subscribes").c_str(), nb::list());
    self.attr("timeoutinterval") = 30;
    // The disconnect bookkeeping starts at zero seconds and a false status.
    self.attr("last_disconnect_seconds") = 0;
    self.attr("last_disconnect_status") = false;
}

void start(nb::handle self) {
    nb::object settings = self.attr("_usersettings");
    // The session logs to homefeed.txt through a logger made from the bound globals.
    self.attr("logger") = session::new_logger(names, "homefeed.txt");
    nb::object spec = names["QuoteSpec"];
    // The keep-alive frame is built once, here, and handed to the client together with the real
    // and query frame heads.
    nb::object alive = spec.attr("alive")("API");
    // The client is aimed first at the default server ip and port from the settings;
    // set_sever_by_name changes host and port later.
    self.attr("_tcpclient") = session::new_client(
        self, names, settings.attr("homefeed_default_serverip"), settings.attr("homefeed_default_serverport"), alive,
        session::head_set(spec.attr("HEAD_REAL"), spec.attr("HEAD_QUERY")));
    // Rights come from the auth_homefeed setting. may_connect decides next whether any connection
    // is made.
    self.attr("_enabled") = settings.attr("auth_homefeed");
    // When no connection may be made, start stops here, and neither the technical-analysis caller
    // nor a connection is set up.
    if (!session::may_connect(self)) return;
    // A web caller to the /Bar route on the technical-analysis host, set just before the first
    // connect.
    self.attr("technicalanalysisclient") = names["WebCaller"](settings.attr("technical_analysis_ip"), "/Bar");
    self.attr("_connect")();
}

// An answer whose end mark has not come yet is given up: after close(), and
// on a new connection, where the lost one's end marks can never arrive.
void drop_parked_answers(nb::handle self) {
    // Sets every kind's parked answer back to None, so a later end mark hands over None and not a
    // record from a lost answer.
    for (Kind kind : kListOrder) nb::setattr(self, attribute(kind, "_temp").c_str(), nb::none());
}

void close_feed(nb::handle self) {
    // The session is disabled before anything else is torn down.
    self.attr("_enabled") = false;
    drop_parked_answers(self);
    // Each list is replaced by a new empty list, not cleared in place, so a list that a
    // get_subscribe_* call returned earlier keeps its old entries.
    for (Kind kind : kListOrder) nb::setattr(self, attribute(kind, "_subscribes").c_str(), nb::list());
    // Forgets the kind remembered for each subscribed index, so a later connect does not register
    // any index again.
    session::registered_as(self).clear();
    // The transport is closed last, after the lists and parked answers are already gone.
    session::close_transport(self);
}

// The request kinds (Format members) of each kind: the X form where one exists, and the plain one.
const char* x_kind_of(Kind kind) {
    // A kind with an empty X request has no X form, and nullptr tells callers to use the plain
    // request.
    std::string_view x = homefeed::row_of(kind).x_request;
    return x.empty() ? nullptr : x.data();
}

// Every kind has a plain request, so this never returns nullptr, unlike x_kind_of.
const char* plain_kind_of(Kind kind) { return homefeed::row_of(kind).request.data(); }

// On every connect: the login frame, then every listed entry registered again.
void login(nb::handle self) {
    // Parked answers are dropped first: their end marks belonged to the lost connection and will
    // never come.
    drop_parked_answers(self);
    nb::object settings = self.attr("_usersettings");
    if (settings.is_none()) return;  // closing: the settings are gone and nothing is sent
    nb::object spec = names["QuoteSpec"];
    // The login frame is sent before any registration, on the same socket.
    self.attr("_tcpclient").attr("socket").attr("sendall")(spec.attr("connecting")(settings.attr("userid")));
    nb::object head = spec.attr("REG_ITEM");
    // The kinds remembered for subscribed indexes, filled by ProductEntry::keep.
    nb::dict index_kinds = session::registered_as(self);
    // Registrations go out kind by kind in kListOrder, and within a kind in list order.
    for (Kind kind : kListOrder) {
        const char* x_kind = x_kind_of(kind);
        session::register_again(self, attr_of(self, kind, "_subscribes"), [&](nb::handle entry) {
            // An index entry reuses the kind it was subscribed with. Any other entry, or an index
            // with no remembered kind, gets its kind from Common.
            nb::object productkind = kind == Kind::Index && index_kinds.contains(entry)
                                         ? nb::object(index_kinds[entry])
                                         : product_kind(entry);
            // The X form is used only when the kind has an X request and the id is an X product.
            bool x_form = x_kind && is_x_product(entry);
            if (session::closed(self)) return;  // the product's kind or length ran user code
            // Re-registration uses the REG_ITEM head with the same request choice as a fresh
            // subscribe.
            send_request(self, head, x_form ? x_kind : plain_kind_of(kind), productkind, entry, x_form);
        });
    }
}

// A transport error: reported under the throttle first, then logged; an
// on_error that raises leaves the line unwritten.
void on_transport_error(nb::handle self, nb::handle error) {
    // The report goes out only when the throttle allows it and on_error is set. The log line
    // follows either way, unless on_error raises.
    if (session::report_due(self, session::wall_clock()) && !self.attr("on_error").is_none())
        report(self, kEvents.error_report + escaped_text_of(error));
    log(self, error);
}

// ---------------------------------------------------------------- servers and lists

nb::object switch_server(nb::handle self, nb::handle servername) {
    // The refusal error object is looked up first; it is both reported and returned as the tuple's
    // second item.
    nb::object msg011 = names["Error"].attr("MSG011");
    // A refused session reports MSG011 and returns (False, MSG011) without logging the switch.
    if (session::refused(self)) {
        report(self, msg011);
        return nb::make_tuple(false, msg011);
    }
    log(self, "set_severbyname " + escaped_text_of(servername) + " begin");
    // dict.get gives None for a name that is not in the settings' server list.
    nb::object server = self.attr("_usersettings").attr("homefeed_server_list").attr("get")(servername);
    // Compares with None through session::equals rather than by identity.
    if (session::equals(server, nb::none())) {
        report(self, "查無主機");
        return nb::make_tuple(false, "查無主機");
    }
    nb::object client = self.attr("_tcpclient");
    // Host and port are changed on the existing client, and _connect then reconnects to them;
    // login runs again on that connect.
    client.attr("host") = server.attr("ip");
    client.attr("port") = server.attr("port");
    self.attr("_connect")();
    log(self, "set_severbyname OK");
    // Success is (True, "").
    return nb::make_tuple(true, "");
}

// Backs the get_subscribe_* methods for one kind and logs the method's name.
nb::object subscribe_list(nb::handle self, Kind kind, const char* log_name) {
    // A refused session gets a new empty list, not the kept one.
    if (session::refused(self)) return nb::list();
    // The live list itself is returned, not a copy, so changes made by the caller change what
    // login registers again.
    nb::object list = attr_of(self, kind, "_subscribes");
    log(self, log_name);
    // The second log line adds the entry count, for example "get_subscribe_open 3".
    log(self, std::string(log_name) + " " + std::to_string(nb::len(list)));
    return list;
}

// ---------------------------------------------------------------- snapshot queries

struct QueryRow {
    // The Python method name that kQueries defines on HomeFeed.
    const char* name;
    Kind kind;
    // The query operation shared with session::snapshot_query.
    session::SnapshotQuery query;
    // The summary and data_doc texts are used only in query_doc.
    const char* summary;
    const char* data_doc;
};

// Each kind's answers wait on the kind's own queue and come back in the kind's reply.
constexpr session::SnapshotQuery snapshot(Kind kind, const char* stem, const char* response_word = " response",
                                          bool empty_answer_accepted = false) {
    // The kind's table row supplies the reply type name and the queue attribute.
    const homefeed::KindRow& row = homefeed::row_of(kind);
    // The kind's index, size_t(kind), is the same index handle_answer passes to hand_over, so a
    // query and its answer meet on the same queue slot.
    return {{.stem = stem, .reply = row.reply}, row.queue, std::size_t(kind), response_word, empty_answer_accepted};
}

// One query method per kind. Trade answers log with " end response", and only the bid-offer query
// accepts an empty answer.
constexpr QueryRow kQueries[] = {
    {"query_tick_data_trade", Kind::Trade, snapshot(Kind::Trade, "query_tickdatatrade", " end response"),
     "查詢最後成交價量", "成交價量資料"},
    {"query_tick_data_high_low", Kind::HighLow, snapshot(Kind::HighLow, "query_tickdatahighlow"), "查詢最高(低)價",
     "最高(低)價資料"},
    {"query_tick_data_before_trade", Kind::BeforeTrade, snapshot(Kind::BeforeTrade, "query_tickdatabeforetrade"),
     "查詢最後盤前成交價量", "盤前成交價量"},
    {"query_tick_data_open", Kind::Open, snapshot(Kind::Open, "query_tickdataopen"), "查詢開盤價", "開盤價"},
    {"query_index_data", Kind::Index, snapshot(Kind::Index, "query_indexdata"), "查詢現貨成交價", "現貨成交價"},
    {"query_tick_data_bid_offer", Kind::BidOffer, snapshot(Kind::BidOffer, "query_tickdatabidoffer", " response", true),
     "查詢最後五檔", "最後五檔"},
    {"query_tick_data_before_bid_offer", Kind::BeforeBidOffer,
     snapshot(Kind::BeforeBidOffer, "query_tickdatabeforebidoffer"), "查詢最後盤前五檔", "最後盤前五檔"},
    {"query_tick_data_settle", Kind::Settle, snapshot(Kind::Settle, "query_tick_data_settle"),
     "查詢收盤行情資料訊息含結算價及未平倉合約數", "收盤行情資料訊息含結算價及未平倉合約數"},
};

// A domestic query names one product; its answer names the product in the
// kind's product field (an answer without one is taken as it comes).
struct ProductAsk {
    // The session, the query's table row and the requested id, all borrowed for the duration of
    // one snapshot_query call.
    nb::handle self;
    const QueryRow& row;
    nb::handle productid;
    const char* begin_word = " begin";

    // The log subject, such as the stem followed by " productid" and the escaped id.
    std::string subject() const {
        return std::string(row.query.operation.stem) + " productid" + escaped_text_of(productid);
    }

    // Chooses between the X and plain forms as send_request does, but always with the HEAD_QUERY
    // head. The user id comes through session::open_settings rather than the attribute.
    nb::object request() const {
        nb::object productkind = product_kind(productid);
        bool x_form = x_kind_of(row.kind) && is_x_product(productid);
        nb::object spec = names["QuoteSpec"];
        nb::object userid = session::open_settings(self, names).attr("userid");
        return spec.attr(x_form ? "xdata" : "data")(userid, spec.attr("HEAD_QUERY"),
                                                     format(x_form ? x_kind_of(row.kind) : plain_kind_of(row.kind)),
                                                     productkind, productid);
    }

    // Returns nullopt to accept an answer and a text to reject it. An answer is accepted when it
    // is None, when it has no value in the kind's product field, or when it names the same
    // product. Asking "TXFA4" and getting "MXFA4" yields "of MXFA4".
    std::optional<std::string> stranger(nb::handle answer) const {
        if (answer.is_none()) return std::nullopt;
        nb::object product = nb::getattr(answer, homefeed::row_of(row.kind).product_field, nb::none());
        if (product.is_none() || homefeed::same_product(escaped_text_of(product), escaped_text_of(productid)))
            return std::nullopt;
        return "of " + escaped_text_of(product);
    }
};

// The whole request, wait and answer check are done by session::snapshot_query, using this
// ProductAsk.
nb::object query(nb::handle self, nb::handle productid, const QueryRow& row) {
    return session::snapshot_query(self, names, row.query, ProductAsk{self, row, productid});
}

// What the example prints: the reply with every field of its record, each
// with a value of the field's type.
std::string example_reply(const QueryRow& row) {
    // The example uses one fixed value per field type, in the record's field order.
    const homefeed::KindRow& spec = homefeed::row_of(row.kind);
    std::string fields;
    bool first_text = true;  // the product code; later texts are times
    for (const homefeed::FieldSpec& field : spec.fields) {
        // The separator goes before every field except the first, for example "a='TXFA4',
        // b=17250.0, c='084500'" for the fields Text, Float and Text.
        if (!fields.empty()) fields += ", ";
        fields += std::string(field.name) + "=";
        switch (field.type) {
            case homefeed::FieldType::Text:
                fields += first_text ? "'TXFA4'" : "'084500'";
                first_text = false;
                break;
            case homefeed::FieldType::Float: fields += "17250.0"; break;
            case homefeed::FieldType::Int: fields += "1"; break;
            case homefeed::FieldType::FloatList: fields += "[17250.0]"; break;
            case homefeed::FieldType::IntList: fields += "[1]"; break;
        }
    }
    // Wraps the fields in the reply type with ok=True and an empty error.
    return std::string(row.query.operation.reply) + "(ok=True, error='', data=" + std::string(spec.record) + "(" + fields + "))";
}

std::string query_doc(const QueryRow& row) {
    // A markdown doc: the summary, the parameter table, the reply table naming the kind's record
    // type, and a call example printing example_reply.
    return std::string(row.summary) +
           "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| productid | str | 商品代碼 |\n\n"
           "##### 回傳值 " + row.query.operation.reply + "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | " + homefeed::row_of(row.kind).record.data() +
           " | " + row.data_doc + " |\n\n##### 範例\n```python\nreply = korvane.homefeed." + row.name +
           "(\"TXFA4\")\nprint(reply)\n# " + example_reply(row) + "\n```\n";
}

// ---------------------------------------------------------------- subscriptions

struct RegistrationRow {
    // The Python names of the two methods defined for this row.
    const char* subscribe;
    const char* unsubscribe;
    session::Registration on;   // texts of the subscribe operation
    session::Registration off;  // texts of the unsubscribe operation
    bool index;                 // takes (kind, index), keeps the index's kind
    // Lists that keep the entry, the first being the limit list; one request
    // per list, in this order, of the list's kind (an X id: of its X kind, for
    // the lists that have one).
    std::vector<Kind> lists;
    // The doc titles of the subscribe and unsubscribe methods.
    const char* title;
    const char* untitle;
};

// Built once, on first call, and kept in static storage. The lambdas bound in NB_MODULE hold
// references to these rows, so the rows must outlive those functions.
const std::vector<RegistrationRow>& registrations() {
    static const std::vector<RegistrationRow> rows{
        {"subscribe_trade_bid_offer", "unsubscribe_trade_bid_offer",
         {true, "subscribe_tradebidoffer", "subscribe_tradebidoffer -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_tradebidoffer", "unsubscribe_tradebidoffer -Exception ", "反註冊發生錯誤 "}, false,
         {Kind::Trade, Kind::BidOffer, Kind::BeforeTrade, Kind::BeforeBidOffer}, "註冊成交.賣賣價量",
         "反註冊成交.賣賣價量"},
        {"subscribe_high_low", "unsubscribe_high_low",
         {true, "subscribe_highlow", "subscribe_highlow -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_highlow", "unsubscribe_highlow -Exception ", "反註冊發生失敗 "}, false, {Kind::HighLow},
         "註冊最高最低價", "反註冊最高最低價"},
        {"subscribe_open", "unsubscribe_open", {true, "subscribe_open", "subscribe_open -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_open", "unsubscribe_open -Exception ", "反註冊發生失敗 "}, false, {Kind::Open},
         "註冊開盤價", "反註冊開盤價"},
        {"subscribe_index_data", "unsubscribe_index_data",
         {true, "subscribe_indexdata", "subscribe_indexdata -Exception ", "註冊發生失敗 ", " fineshed"},
         {false, "unsubscribe_indexdata", "unsubscribe__indexdata -Exception ", "反註冊發生失敗 ", " fineshed"}, true,
         {Kind::Index}, "註冊現貨價", "反註冊現貨價"},
        {"subscribe_settle", "unsubscribe_settle",
         {true, "subscribe_settle", "subscribe_settle -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_settle", "unsubscribe_settle -Exception ", "反註冊發生失敗 "}, false, {Kind::Settle},
         "註冊收盤行情資料訊息含結算價及未平倉合約數", "反註收盤行情資料訊息含結算價及未平倉合約數"},
    };
    // The trade row keeps its entry in four lists and checks its limit against the Trade list;
    // every other row has a single list.
    return rows;
}

// A domestic registration names a product, or an index with its kind; it is
// kept in every list of its row.
struct ProductEntry {
    // Borrowed handles for one register_entry call; kind is None for the non-index rows.
    nb::handle self;
    const RegistrationRow& row;
    nb::handle kind;
    nb::handle id;
    bool subscribe;
    const char* begin_word = " begin";

    // The log line: an index names its kind and index, and anything else its productid.
    std::string line(const char* lead) const {
        if (row.index) return std::string(lead) + " kind" + escaped_text_of(kind) + " index" + escaped_text_of(id);
        return std::string(lead) + " productid" + escaped_text_of(id);
    }

    // Only a subscribe checks the limit, against the row's first list and the named settings
    // value; an unsubscribe is never limited.
    void check() const {
        if (subscribe)
            session::check_limit(self, names, attr_of(self, row.lists.front(), "_subscribes"), "hoemfeed_max_reg_counts");
    }

    void send() const {
        // An index uses the kind the caller gave, and a product asks Common for its kind.
        nb::object productkind = row.index ? nb::borrow(kind) : product_kind(id);
        // An id is tested for the X form only when at least one of the row's lists has an X
        // request.
        bool x_test = std::any_of(row.lists.begin(), row.lists.end(), [](Kind k) { return x_kind_of(k) != nullptr; });
        bool x_form = x_test && is_x_product(id);
        // The same head drives the whole row: REG_ITEM to subscribe, UNREG_ITEM to withdraw.
        nb::object head = names["QuoteSpec"].attr(subscribe ? "REG_ITEM" : "UNREG_ITEM");
        for (Kind list_kind : row.lists) {
            // For an X product, a list without an X request gets nullptr, and no request is sent
            // for that list; plain requests are sent for every list.
            const char* request = x_form ? x_kind_of(list_kind) : plain_kind_of(list_kind);
            if (request) send_request(self, head, request, productkind, id, x_form);
        }
    }

    // Keeping one list compares entries, which may run user code, and with it a close().
    void keep() const {
        // The entry is added to or removed from every list of the row, stopping as soon as the
        // session is closed.
        for (Kind list_kind : row.lists) {
            if (session::closed(self)) return;
            session::keep_listed(attr_of(self, list_kind, "_subscribes"), id, subscribe);
        }
        // Only index rows keep the remembered kind, and a close during the list updates skips it.
        if (!row.index || session::closed(self)) return;
        nb::dict index_kinds = session::registered_as(self);
        // A later subscribe of the same index replaces the remembered kind.
        if (subscribe) index_kinds[id] = kind;
        else session::forget_registered(index_kinds, id);
    }
};

// Registers (subscribe) or withdraws (unsubscribe) one product or index.
nb::object register_entry(nb::handle self, const RegistrationRow& row, nb::handle kind, nb::handle id, bool subscribe) {
    // The row's on or off texts select the subscribe or unsubscribe wording;
    // session::register_entry drives check, send and keep through ProductEntry.
    return session::register_entry(self, names, subscribe ? row.on : row.off,
                                   ProductEntry{self, row, kind, id, subscribe});
}

std::string registration_doc(const RegistrationRow& row, bool subscribe) {
    // The parameters are kind and index for an index row, and productid otherwise. Both forms
    // return the (ok, error) pair.
    return std::string(subscribe ? row.title : row.untitle) + "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n" +
           (row.index ? "| kind | str | 商品類別 |\n| index | str | 商品代碼 |\n" : "| productid | str | 商品代碼 |\n") +
           "\n##### 回傳值 tuple[bool, str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n";
}

// ---------------------------------------------------------------- incoming frames

// Frames larger than this are cut with the GIL released; for smaller ones
// giving the GIL up would cost more than the cut itself, and the transport
// hands over a whole read with the GIL held.
constexpr std::size_t kReleaseGilAbove = 64 * 1024;

// Per-kind lookups indexed by size_t(kind), filled once by prepare_dispatch when the module loads
// and then read by every incoming frame.
struct Dispatch {
    // Layouts of the record types in korvane.quote.homerecs, used to fill records.
    std::array<korvane::bind::native::Layout*, homefeed::kKindCount> layouts{};
    // A record per kind that handle_push may reuse for that kind's next push.
    std::array<korvane::bind::native::SpareRecord, homefeed::kKindCount> spares{};
    // Interned names of the callback, the parked-answer slot and the queue, so each frame needs no
    // new strings.
    std::array<PyObject*, homefeed::kKindCount> callback_names{};
    std::array<PyObject*, homefeed::kKindCount> slot_names{};
    std::array<PyObject*, homefeed::kKindCount> queue_names{};
};
// One table for the whole process; every HomeFeed instance reads it.
Dispatch dispatch;

// Creates the string and interns it, so every lookup reuses the same string object.
PyObject* interned(std::string_view name) {
    PyObject* s = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!s) nb::raise_python_error();
    PyUnicode_InternInPlace(&s);
    return s;  // held for the life of the process
}

void prepare_dispatch() {
    for (const auto& row : homefeed::kKindRows) {
        std::size_t k = std::size_t(row.kind);
        dispatch.callback_names[k] = interned(row.callback);
        // The same prefix plus "_temp" as attribute() gives, so answers park in the slots that
        // init created.
        dispatch.slot_names[k] = interned(std::string(row.prefix) + "_temp");
        dispatch.queue_names[k] = interned(row.queue);
    }
    // The record types are taken from korvane.quote.homerecs by the names in the kinds table.
    nb::module_ records = nb::module_::import_("korvane.quote.homerecs");
    for (const auto& row : homefeed::kKindRows)
        dispatch.layouts[std::size_t(row.kind)] = &korvane::bind::native::layout_of(records.attr(row.record.data()));
}

// Every number is read on arrival: a malformed package fails here, before any callback sees it.
nb::object new_record(Kind kind, std::string_view detail, korvane::bind::native::Record* reuse = nullptr) {
    // The optional reuse record is filled in place when given. A null result means a Python error
    // is set, and it is raised here.
    PyObject* record = korvane::bind::home::fill_record(*dispatch.layouts[std::size_t(kind)], kind, detail, reuse);
    if (!record) nb::raise_python_error();
    return nb::steal(record);
}

void handle_answer(nb::handle self, std::string_view body) {
    // An empty answer body is an error, which guard_message then handles.
    if (body.empty()) throw std::runtime_error("empty query answer");
    homefeed::Package package = homefeed::cut_package(body);
    // A package of no known kind is dropped.
    if (!package.kind) return;
    std::size_t k = std::size_t(*package.kind);
    nb::handle slot_name = dispatch.slot_names[k];
    // An end mark hands over whatever is parked: the last record, or None if none came. The slot
    // is cleared only after hand_over returns.
    if (package.end) {
        nb::object item = nb::steal(PyObject_GetAttr(self.ptr(), slot_name.ptr()));
        if (!item.is_valid()) nb::raise_python_error();
        nb::object queue = nb::steal(PyObject_GetAttr(self.ptr(), dispatch.queue_names[k]));
        if (!queue.is_valid()) nb::raise_python_error();
        session::hand_over(self, queue, k, item);
        if (PyObject_SetAttr(self.ptr(), slot_name.ptr(), Py_None) < 0) nb::raise_python_error();
        return;
    }
    // Any record that is not an end mark is parsed at once and parked, replacing an earlier one,
    // so only the last record before the end mark is handed over.
    nb::object record = new_record(*package.kind, package.detail);
    if (PyObject_SetAttr(self.ptr(), slot_name.ptr(), record.ptr()) < 0) nb::raise_python_error();
}

// Every package is delivered on its own: one that fails (a malformed record,
// a callback that raises) is reported and the next one still goes out.
void handle_push(nb::handle self, std::string_view body) {
    // Looks up the instance's push callbacks by their interned names.
    session::PushCallbacks callbacks(self);
    homefeed::PushPackages packages(body);
    // Holds an error that is not an Exception, such as KeyboardInterrupt, until every package has
    // been handled.
    session::FrameInterrupt interrupt;
    std::string_view text;
    while (packages.next(text)) {
        // An empty package is reported, and the next one is still handled.
        if (text.empty()) {
            session::report_message_failure(self, "empty package", escaped_text_of);
            continue;
        }
        homefeed::Package package = homefeed::cut_package(text);
        // End marks and packages of unknown kind have no meaning in a push, so they are skipped.
        if (package.end || !package.kind) continue;
        std::size_t k = std::size_t(*package.kind);
        try {
            nb::object callback = callbacks(dispatch.callback_names[k]);
            // Without a callback for the kind, no record is built at all.
            if (callback.is_none()) continue;
            // Takes the kind's spare record to fill in place, if there is one.
            nb::object record = new_record(*package.kind, package.detail, dispatch.spares[k].take());
            session::deliver(callback, record);
            // The record is offered back as a spare only after a delivery that returned; a
            // callback that raises skips this.
            dispatch.spares[k].offer(record, *dispatch.layouts[k]);
        } catch (nb::python_error& e) {
            // A non-Exception error is held and the loop goes on; pass_on raises it after the
            // loop.
            if (!e.matches(PyExc_Exception)) {
                interrupt.hold(std::move(e));
                continue;
            }
            // An Exception from the record or the callback is reported with its escaped text.
            session::report_message_failure(self, escaped_text_of(e.value()), escaped_text_of);
        }
    }
    // Any held error is raised only once all packages have gone out.
    interrupt.pass_on();
}

// Every failure inside the guard, including the runtime errors thrown below, is handled by
// session::guard_message.
void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        char* data = nullptr;
        Py_ssize_t size = 0;
        // Accepts only bytes; any other object raises here.
        if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) < 0) nb::raise_python_error();
        // A view into the bytes object's own buffer, with no copy made.
        std::string_view bytes(data, static_cast<std::size_t>(size));
        homefeed::Frame frame;
        std::string error;
        bool opened;
        // A frame above 64 KiB (65536 bytes) is opened with the GIL released; at or below that
        // size the GIL stays held.
        if (bytes.size() > kReleaseGilAbove) {
            korvane::bind::GilRelease release;
            opened = homefeed::open_frame(bytes, frame, error);
        } else {
            opened = homefeed::open_frame(bytes, frame, error);
        }
        // The text left by open_frame becomes the error message.
        if (!opened) throw std::runtime_error(error);
        // Answer frames feed query replies, push frames feed callbacks, and frames with any other
        // role are ignored.
        if (frame.role == homefeed::FrameRole::Answer) handle_answer(self, frame.body);
        else if (frame.role == homefeed::FrameRole::Push) handle_push(self, frame.body);
    }, escaped_text_of);
}

// ---------------------------------------------------------------- history bars

// Seconds since the epoch of a date-time (naive: local time), cut toward zero;
// the empty text for an empty value.
std::string epoch_seconds(nb::handle moment) {
    // None, an empty value or any other falsy value gives "", and no timestamp is taken.
    if (!session::truthy(moment)) return "";
    // timestamp() reads a naive datetime as local time, and int() cuts toward zero, so
    // 1704153600.9 becomes "1704153600".
    return escaped_text_of(nb::int_(moment.attr("timestamp")()));
}

nb::object history_bars(nb::handle self, nb::handle interval, nb::handle startdate, nb::handle enddate,
                        nb::handle productkind, nb::handle productid, nb::handle count) {
    // Every exit of this method returns a BarDataResponse built by reply().
    nb::object reply_type = names["BarDataResponse"];
    auto reply = [&](bool ok, nb::handle error, nb::handle data) {
        return reply_type(nb::arg("ok") = ok, nb::arg("error") = error, nb::arg("data") = data);
    };
    // A failure is reported, then logged, and returned with ok false and no data.
    auto fail = [&](const std::string& message, nb::handle error) {
        report(self, message);
        log(self, message);
        return reply(false, error, nb::none());
    };
    // Reported without a log line, inside the guard: an on_error that raises
    // here ends in the guard like any other failure.
    auto refuse = [&](const char* message) {
        report(self, message);
        return reply(false, nb::str(message), nb::none());
    };
    // Everything below is guarded: Python Exceptions and C++ exceptions both end in fail().
    try {
        nb::object msg011 = names["Error"].attr("MSG011");
        // A refused session reports MSG011 and returns it without the begin log line.
        if (session::refused(self)) {
            report(self, msg011);
            return reply(false, msg011, nb::none());
        }
        // Logs every argument as escaped text before any check runs.
        log(self, "get_history_bardata -begin interval:" + escaped_text_of(interval) + ", startdate:" + escaped_text_of(startdate) +
                      ", enddate:" + escaped_text_of(enddate) + ", productkind:" + escaped_text_of(productkind) +
                      ", productid:" + escaped_text_of(productid) + ", count:" + escaped_text_of(count));
        std::string count_text = escaped_text_of(count);
        // count must be decimal digits in its text form, so 50 passes as "50".
        if (!homefeed::decimal_digits(count_text)) return refuse("查詢筆數請輸入數字");
        // The count is parsed from the checked text rather than taken from the object itself.
        nb::object wanted = nb::int_(nb::str(count_text.c_str()));
        // At most 100 bars: 100 is accepted and 101 is refused.
        if (wanted > nb::int_(100)) return refuse("查詢不可超過100筆");
        // For two datetimes the difference is a timedelta, which has both days and total_seconds.
        nb::object span = enddate - startdate;
        if (session::equals(interval, nb::str("D"))) {
            // A daily query may span up to 100 days; 2024-01-02 to 2024-03-01 is 59 days and
            // passes.
            if (span.attr("days") > nb::int_(100)) return refuse("查詢日K時指定的日期範圍超過100天");
        } else if (span.attr("total_seconds")() / nb::int_(60) > nb::int_(100)) {
            return refuse("查詢分K時指定的日期範圍超過100分鐘");
        }
        // The bar route takes both dates as epoch-second texts, with "" for a missing date.
        std::string route = homefeed::bar_query(escaped_text_of(interval), epoch_seconds(startdate), epoch_seconds(enddate),
                                            escaped_text_of(productkind), escaped_text_of(productid), count_text);
        session::BarAnswer answer = session::ask_bar_service(self, route, escaped_text_of);
        // A failure from the bar service is returned as the reply's error, after it is reported
        // and logged.
        if (answer.failure.is_valid())
            return fail("get_history_bardata -Error " + escaped_text_of(answer.failure), answer.failure);
        nb::object body = answer.body;
        nb::module_ builtins = nb::module_::import_("builtins");
        nb::object bar_type = names["BarData"];
        nb::list bars;
        // Every element must have productId, date, time, the four prices and volume; a missing key
        // raises and ends in fail(). Only productkind is optional and becomes None when missing.
        for (nb::handle element : body["data"]) {
            nb::object bar = bar_type();
            bar.attr("productId") = element["productId"];
            bar.attr("productkind") = element.attr("get")("productkind");
            bar.attr("date") = element["date"];
            bar.attr("time") = element["time"];
            for (const char* price : {"open", "high", "low", "close"})
                nb::setattr(bar, price, builtins.attr("float")(element[price]));
            bar.attr("volume") = builtins.attr("int")(element["volume"]);
            bars.append(bar);
            // Stops once the list reaches the requested count; a count of 50 against 80 elements
            // returns the first 50.
            if (nb::int_(nb::len(bars)) >= wanted) break;
        }
        return reply(true, nb::str(""), bars);
    } catch (nb::python_error& e) {
        // Errors that are not Exceptions, such as KeyboardInterrupt, are raised again and never
        // turned into a reply.
        if (!e.matches(PyExc_Exception)) throw;
        nb::object message = nb::str(e.value());
        return fail("get_history_bardata -Exception " + escaped_text_of(message), message);
    } catch (const std::exception& e) {
        return fail(std::string("get_history_bardata -Exception ") + e.what(), nb::str(e.what()));
    }
}

// The docstring of get_history_bardata, with its parameter table, reply table and a call example.
constexpr const char* kHistoryDoc =
    "查詢歷史K線資料\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| interval | str | D: 日K, 1K: 分K |\n| startdate | datetime | 起始時間 |\n| enddate | datetime | 結束時間 |\n"
    "| productkind | str | 1: 期貨, 2: 選擇權, 4: 期貨價差 |\n| productid | str | 商品代碼 |\n"
    "| count | int | 筆數, 最多100筆 |\n\n"
    "##### 回傳值 BarDataResponse\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | list[BarData] | K線資料 |\n\n"
    "##### 範例\n```python\nreply = korvane.homefeed.get_history_bardata(\"D\", datetime(2024, 1, 2), "
    "datetime(2024, 3, 1), \"1\", \"TXFC4\", 50)\nprint(reply)\n```\n";

// ---------------------------------------------------------------- Format

// Format from the kinds table: per kind its incoming codes ("I020_HEAD"),
// then the request kinds ("I020": "20") and the X request kinds.
nb::object format_class(nb::module_& m) {
    // Members go in insertion order: first every kind's _HEAD code set, then the request codes,
    // then the X codes, and Settle's request last.
    nb::dict values;
    for (Kind kind : kListOrder) {
        const homefeed::KindRow& row = homefeed::row_of(kind);
        nb::set codes;
        // Empty slots in a kind's code array are skipped.
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.add(korvane::bind::str_of(code));
        // The key is the request followed by "_HEAD", and its value is a set of that kind's
        // incoming codes.
        values[korvane::bind::str_of(std::string(row.request) + "_HEAD")] = codes;
    }
    auto add_request = [&](Kind kind) {
        std::string_view request = homefeed::row_of(kind).request;
        values[korvane::bind::str_of(request)] = korvane::bind::str_of(request.substr(2));  // "I020" -> "20"
    };
    // Every request kind except Settle is added here; Settle is added at the end.
    for (Kind kind : kListOrder)
        if (kind != Kind::Settle) add_request(kind);
    // The X request kinds that belong to no listed kind map to themselves.
    for (std::string_view x : homefeed::kOtherXRequests) values[korvane::bind::str_of(x)] = korvane::bind::str_of(x);
    for (Kind kind : kListOrder)
        if (const char* x = x_kind_of(kind)) values[x] = x;
    add_request(Kind::Settle);  // the closing data came later: Format names it last
    return korvane::bind::make_plain_class(m, "Format", values);
}

// The kinds table as the simulator reads it: (record, request kind, X request
// kind or "", incoming codes) per kind.
nb::object kinds_table() {
    // Follows the kinds table's own order rather than kListOrder, with one tuple per kind.
    nb::list rows;
    for (const homefeed::KindRow& row : homefeed::kKindRows) {
        nb::list codes;
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.append(korvane::bind::str_of(code));
        // The request is given without its first two characters, as in Format, and the X request
        // is "" for a kind without one.
        rows.append(nb::make_tuple(korvane::bind::str_of(row.record), korvane::bind::str_of(row.request.substr(2)),
                                   korvane::bind::str_of(row.x_request), nb::tuple(codes)));
    }
    return nb::tuple(rows);
}

std::string list_getter_doc(const char* title, const char* name) {
    // A markdown doc for a list getter: a list of product ids and a call example.
    return std::string(title) + "\n\n##### 回傳值 list[str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| productid | str | 商品代碼 |\n\n"
           "##### 範例\n```python\nprint(korvane.homefeed." + name + "())\n```\n";
}

// ---------------------------------------------------------------- declared operations

constexpr const char* kPair = "Tuple[bool, str]";

// The reply table of set_sever_by_name: (True, "") when the switch succeeds, (False, error) when
// the host is unknown or the service is not allowed.
constexpr const char* kSwitchResult =
    "##### 回傳值 tuple[bool, str]\n"
    "| 參數 | 說明 |\n|---|---|\n"
    "| (True, \"\") | 切換連線成功 |\n"
    "| (False, 錯誤訊息) | 切換連線失敗: 查無主機或無此服務權限 |\n\n";
constexpr const char* kSwitchExample =
    "ok, error = korvane.homefeed.set_sever_by_name(\"server1\")\nprint(\"連線成功\" if ok else error)\n";

}  // namespace

// Everything is set up in an order that later steps rely on: the globals are bound, the modules
// imported and the dispatch tables filled, and only then is the class defined.
NB_MODULE(homefeed, m) {
    // Binds the globals to this module first, so that every names[...] lookup that follows can
    // resolve.
    names.bind(m);
    // The _if_present imports are optional modules; the plain imports are required.
    korvane::bind::import_public_if_present(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.core.logger");
    korvane::bind::import_public_if_present(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.error");
    korvane::bind::import_public(m, "korvane.quote.homerecs");
    korvane::bind::import_public_if_present(m, "korvane.core.webcaller");
    // The names the class's declared types use, so that they resolve.
    korvane::bind::import_names(m, "typing", {"Any", "Callable", "Optional", "Tuple"});
    // Fills the dispatch table while the module loads, before any message can arrive.
    prepare_dispatch();

    constexpr const char* kEventType = "Optional[Callable[[Any, Any], None]]";
    // Declares the event attributes with their types as text; the names are used as they stand.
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
    // __init__ sets the defaults; start must run before a connection exists.
    cls.def("__init__", &init)
        .def("start", &start, "啟動國內期貨行情連線")
        .def("_connect", &session::connect)
        .def("get_current_server", [](nb::handle self) { return session::current_server(self, names, kTexts); },
             session::current_server_doc("homefeed", "##### 回傳值 tuple\n(主機, 埠號)；無此服務權限時為 (False, 錯誤訊息)。\n\n"))
        .def("get_server_list", [](nb::handle self) { return session::server_list(self, names, kTexts); },
             session::server_list_doc("homefeed"));
    // set_sever_by_name gets a declared signature with a nullable servername and the Tuple[bool,
    // str] return type.
    session::def_with_signature(cls.type(), "set_sever_by_name",
                                nb::cpp_function(&switch_server, nb::name("set_sever_by_name"), nb::arg("self"),
                                                 nb::arg("servername").none()),
                                session::switch_server_doc("homefeed", kSwitchResult, kSwitchExample), {"servername"},
                                nullptr, kPair);
    // The trade getter returns the Trade list, which is the limit list of the trade row.
    cls.def("get_subscribe_trade_bid_offer",
            [](nb::handle self) { return subscribe_list(self, Kind::Trade, "get_subscribe_tradebidoffer"); },
            session::keep(list_getter_doc("查詢已註冊成交.賣賣價量 商品", "get_subscribe_trade_bid_offer")))
        .def("get_subscribe_highlow",
             [](nb::handle self) { return subscribe_list(self, Kind::HighLow, "get_subscribe_highlow"); },
             session::keep(list_getter_doc("查詢已註冊最高最低價商品代碼列表", "get_subscribe_highlow")))
        .def("get_subscribe_index_data",
             [](nb::handle self) { return subscribe_list(self, Kind::Index, "get_subscribe_indexdata"); },
             session::keep(list_getter_doc("查詢已註冊現貨 商品", "get_subscribe_index_data")))
        .def("get_subscribe_open",
             [](nb::handle self) { return subscribe_list(self, Kind::Open, "get_subscribe_open"); },
             session::keep(list_getter_doc("查詢已註冊開盤價 商品", "get_subscribe_open")));
    // One method per kQueries row. The lambda keeps a reference to a row in the static array,
    // which lives for the whole process.
    for (const QueryRow& row : kQueries) {
        nb::object function =
            nb::cpp_function([&row](nb::handle self, nb::handle productid) { return query(self, productid, row); },
                             nb::name(row.name), nb::arg("self"), nb::arg("productid").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(query_doc(row)), {"productid"},
                                    nullptr, row.query.operation.reply);
    }
    // Each registration row defines two methods, one to subscribe and one to unsubscribe.
    for (const RegistrationRow& row : registrations()) {
        for (bool subscribe : {true, false}) {
            const char* name = subscribe ? row.subscribe : row.unsubscribe;
            const char* doc = session::keep(registration_doc(row, subscribe));
            // Index rows take (kind, index); the other rows take productid alone and pass None as
            // the kind.
            if (row.index) {
                nb::object function = nb::cpp_function(
                    [&row, subscribe](nb::handle self, nb::handle kind, nb::handle index) {
                        return register_entry(self, row, kind, index, subscribe);
                    },
                    nb::name(name), nb::arg("self"), nb::arg("kind").none(), nb::arg("index").none());
                session::def_with_signature(cls.type(), name, function, doc, {"kind", "index"}, nullptr, kPair);
            } else {
                nb::object function = nb::cpp_function(
                    [&row, subscribe](nb::handle self, nb::handle productid) {
                        return register_entry(self, row, nb::none(), productid, subscribe);
                    },
                    nb::name(name), nb::arg("self"), nb::arg("productid").none());
                session::def_with_signature(cls.type(), name, function, doc, {"productid"}, nullptr, kPair);
            }
        }
    }
    // get_history_bardata takes six nullable arguments and returns a BarDataResponse.
    session::def_with_signature(
        cls.type(), "get_history_bardata",
        nb::cpp_function(&history_bars, nb::name("get_history_bardata"), nb::arg("self"), nb::arg("interval").none(),
                         nb::arg("startdate").none(), nb::arg("enddate").none(), nb::arg("productkind").none(),
                         nb::arg("productid").none(), nb::arg("count").none()),
        kHistoryDoc, {"interval", "startdate", "enddate", "productkind", "productid", "count"}, nullptr,
        "BarDataResponse");
    // Every message from the transport comes in here, and None is accepted as an argument.
    cls.def("_tcpclient_on_message", &on_message, nb::arg("message").none());
    // The shared connect, disconnect and error handlers are defined with login run on each
    // connect.
    session::def_connection_events(cls, kEvents, &login);
    // The session's own transport-error handler in place of the shared one,
    // in the same place of the class (removed first: a second definition of a
    // name would only add an overload).
    nb::object callback = cls.type().attr("_callback");
    // The shared _callback is kept aside so it can be put back after the new handler.
    nb::delattr(cls.type(), "_tcpclient_on_error");
    nb::delattr(cls.type(), "_callback");
    cls.def("_tcpclient_on_error", &on_transport_error, nb::arg("error").none());
    // _callback is put back after the new handler, in its former place.
    nb::setattr(cls.type(), "_callback", callback);
    // close disables the session, drops all lists and the remembered index kinds, and closes the
    // transport.
    cls.def("close", &close_feed, session::kCloseDoc);
    format_class(m);
    // The kinds table is exposed as _KINDS in table order.
    m.attr("_KINDS") = kinds_table();
    korvane::bind::finish_module(m);
}
