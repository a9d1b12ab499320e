// HomeFeed's subscriptions: the registration rows, registering and
// withdrawing a product or an index, and the lists of what is registered.
#include <algorithm>
#include <string>
#include <vector>

#include "quote/homefeed/feed.hpp"
#include "session/docs.hpp"
#include "quote/subscriptions.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::homefeed {

namespace {

// Returns an empty list when the session is refused. Otherwise it logs the getter's name, then the
// name with the list's length, and returns the object that attr_of gave for the kind's
// "_subscribes".
nb::object subscribe_list(nb::handle self, Kind kind, const char* log_name) {
    if (session::refused(self)) return empty_list();
    Owned list = attr_of(self, kind, "_subscribes");
    log(self, log_name);
    log(self, std::string(log_name) + " " + std::to_string(session::length_of(list)));
    return std::move(list).object();
}

// Each row yields two Python methods in define_registrations: one named by subscribe, which uses
// the on texts, and one named by unsubscribe, which uses the off texts.
struct RegistrationRow {
    const char* subscribe;
    const char* unsubscribe;
    quote::Registration on;   // texts of the subscribe operation
    quote::Registration off;  // texts of the unsubscribe operation
    bool index;               // takes (kind, index), keeps the index's kind
    // Lists that keep the entry, the first being the limit list; one request
    // per list, in this order, of the list's kind (an X id: of its X kind, for
    // the lists that have one).
    std::vector<Kind> lists;
    // These head the help text of the subscribe method and the unsubscribe method.
    const char* title;
    const char* untitle;
};

// The rows are a function-local static built on the first call. The methods made in
// define_registrations hold references to these rows, so the rows must live as long as the
// process.
const std::vector<RegistrationRow>& registrations() {
    static const std::vector<RegistrationRow> rows{
        {"subscribe_trade_bid_offer",
         "unsubscribe_trade_bid_offer",
         {true, "subscribe_tradebidoffer", "subscribe_tradebidoffer -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_tradebidoffer", "unsubscribe_tradebidoffer -Exception ", "反註冊發生錯誤 "},
         false,
         {Kind::Trade, Kind::BidOffer, Kind::BeforeTrade, Kind::BeforeBidOffer},
         "註冊成交.賣賣價量",
         "反註冊成交.賣賣價量"},
        {"subscribe_high_low",
         "unsubscribe_high_low",
         {true, "subscribe_highlow", "subscribe_highlow -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_highlow", "unsubscribe_highlow -Exception ", "反註冊發生失敗 "},
         false,
         {Kind::HighLow},
         "註冊最高最低價",
         "反註冊最高最低價"},
        {"subscribe_open",
         "unsubscribe_open",
         {true, "subscribe_open", "subscribe_open -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_open", "unsubscribe_open -Exception ", "反註冊發生失敗 "},
         false,
         {Kind::Open},
         "註冊開盤價",
         "反註冊開盤價"},
        {"subscribe_index_data",
         "unsubscribe_index_data",
         {true, "subscribe_indexdata", "subscribe_indexdata -Exception ", "註冊發生失敗 ", " fineshed"},
         {false, "unsubscribe_indexdata", "unsubscribe__indexdata -Exception ", "反註冊發生失敗 ", " fineshed"},
         true,
         {Kind::Index},
         "註冊現貨價",
         "反註冊現貨價"},
        {"subscribe_settle",
         "unsubscribe_settle",
         {true, "subscribe_settle", "subscribe_settle -Exception ", "註冊發生失敗 "},
         {false, "unsubscribe_settle", "unsubscribe_settle -Exception ", "反註冊發生失敗 "},
         false,
         {Kind::Settle},
         "註冊收盤行情資料訊息含結算價及未平倉合約數",
         "反註收盤行情資料訊息含結算價及未平倉合約數"},
    };
    return rows;
}

// A domestic registration names a product, or an index with its kind; it is
// kept in every list of its row.
struct ProductEntry {
    nb::handle self;
    const RegistrationRow& row;
    // For product rows this is None, because register_entry is handed nb::none().
    nb::handle kind;
    nb::handle id;
    bool subscribe;
    const char* begin_word = " begin";

    // Builds the log line under `lead`. Index rows show both the kind and the index; product rows
    // show only the product id.
    std::string line(const char* lead) const {
        if (row.index) return std::string(lead) + " kind" + escaped_text_of(kind) + " index" + escaped_text_of(id);
        return std::string(lead) + " productid" + escaped_text_of(id);
    }

    // Only a subscribe is checked against the limit, using the row's first list. A withdrawal is
    // never refused for being over the limit.
    void check() const {
        if (subscribe)
            quote::check_limit(self, names, attr_of(self, row.lists.front(), "_subscribes"), "hoemfeed_max_reg_counts");
    }

    void send() const {
        // For index rows the caller's kind is sent as given. For product rows the kind is worked
        // out from the id.
        Owned productkind = row.index ? Owned(nb::borrow(kind)) : product_kind(id);
        // The X form needs both conditions: at least one of the row's lists has an X kind, and the
        // id is an X product. For example, a high-low row with a non-X id always uses the plain
        // kind names.
        bool x_test = std::any_of(row.lists.begin(), row.lists.end(), [](Kind k) { return x_kind_of(k) != nullptr; });
        bool x_form = x_test && is_x_product(id);
        // Chooses REG_ITEM for a subscribe and UNREG_ITEM for an unsubscribe. Both are read from
        // QuoteSpec.
        Owned head = attribute(names.get<"QuoteSpec">(), subscribe ? interned<"REG_ITEM">() : interned<"UNREG_ITEM">());
        // The product's kind or length may run user code that closes the session: refused as a closed one.
        Owned settings = session::open_settings(self, names);
        for (Kind list_kind : row.lists) {
            // A list with no request name in the chosen form gives null here. No request is sent
            // for that list, so only the lists with an X kind are asked for when x_form is true.
            const char* request = x_form ? x_kind_of(list_kind) : plain_kind_of(list_kind);
            if (request) send_request(self, settings, head, request, productkind, id, x_form);
        }
    }

    // Keeping one list compares entries, which may run user code, and with it a close().
    void keep() const {
        for (Kind list_kind : row.lists) {
            // Checked before every list, because keeping the previous list may have closed the
            // session through user code.
            if (quote::closed(self)) return;
            quote::keep_listed(attr_of(self, list_kind, "_subscribes"), id, subscribe);
        }
        // Only index rows record the kind each index was registered with. The closed state is
        // checked again after the last list is kept.
        if (!row.index || quote::closed(self)) return;
        nb::dict index_kinds = quote::registered_as(self);
        // A subscribe maps the index to its kind, which a later subscribe replaces. An unsubscribe
        // removes the mapping.
        if (subscribe) set_item(index_kinds, id, kind);
        else quote::forget_registered(index_kinds, id);
    }
};

// Registers (subscribe) or withdraws (unsubscribe) one product or index.
nb::object register_entry(nb::handle self, const RegistrationRow& row, nb::handle kind, nb::handle id, bool subscribe) {
    // Chooses the on or off texts by direction. A fresh ProductEntry carries this call's arguments
    // to the shared registration flow.
    return quote::register_entry(self, names, subscribe ? row.on : row.off,
                                 ProductEntry{self, row, kind, id, subscribe});
}

std::string registration_doc(const RegistrationRow& row, bool subscribe) {
    // Index rows document two parameters, kind and index; product rows document only productid.
    // Both kinds of row return an (ok, error) pair.
    return std::string(subscribe ? row.title : row.untitle) +
           "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n" +
           (row.index ? "| kind | str | 商品類別 |\n| index | str | 商品代碼 |\n"
                      : "| productid | str | 商品代碼 |\n") +
           "\n##### 回傳值 tuple[bool, str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n";
}

std::string list_getter_doc(const char* title, const char* name) {
    return std::string(title) +
           "\n\n##### 回傳值 list[str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| productid | str | 商品代碼 |\n\n"
           "##### 範例\n```python\nprint(korvane.homefeed." +
           name + "())\n```\n";
}

}  // namespace

void define_subscribed_lists(SessionClass& cls) {
    // The trade-bid-offer getter reads the Trade list, which is the first list of its row. That
    // makes it the same list the subscribe limit is checked against.
    cls.def(
           "get_subscribe_trade_bid_offer",
           [](nb::handle self) { return subscribe_list(self, Kind::Trade, "get_subscribe_tradebidoffer"); },
           session::keep(list_getter_doc("查詢已註冊成交.賣賣價量 商品", "get_subscribe_trade_bid_offer")))
        .def(
            "get_subscribe_highlow",
            [](nb::handle self) { return subscribe_list(self, Kind::HighLow, "get_subscribe_highlow"); },
            session::keep(list_getter_doc("查詢已註冊最高最低價商品代碼列表", "get_subscribe_highlow")))
        .def(
            "get_subscribe_index_data",
            [](nb::handle self) { return subscribe_list(self, Kind::Index, "get_subscribe_indexdata"); },
            session::keep(list_getter_doc("查詢已註冊現貨 商品", "get_subscribe_index_data")))
        .def(
            "get_subscribe_open",
            [](nb::handle self) { return subscribe_list(self, Kind::Open, "get_subscribe_open"); },
            session::keep(list_getter_doc("查詢已註冊開盤價 商品", "get_subscribe_open")));
}

void define_registrations(SessionClass& cls) {
    for (const RegistrationRow& row : registrations()) {
        // Subscribe is defined first and unsubscribe second. Each direction gets its own help
        // text.
        for (bool subscribe : {true, false}) {
            const char* name = subscribe ? row.subscribe : row.unsubscribe;
            const char* doc = session::keep(registration_doc(row, subscribe));
            // Index rows take (kind, index) and product rows take productid. Every argument also
            // accepts None, and the signature reports the reply as kPair.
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
}

}  // namespace korvane::bind::quote::homefeed
