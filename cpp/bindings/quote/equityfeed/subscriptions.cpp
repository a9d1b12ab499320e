// EquityFeed's subscriptions: registering and withdrawing one item under a
// kind, `subscribes` and the kinds each item was registered as kept in step.
#include <string>

#include "quote/equityfeed/feed.hpp"
#include "session/docs.hpp"
#include "quote/subscriptions.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::equityfeed {

namespace {

// One Python method per row: `kind` picks the codes that send() sends to and, for the index kinds,
// the code table and example in the help text; `texts.subscribe` decides between registering and
// withdrawing.
struct RegistrationRow {
    const char* name;
    ItemKind kind;
    quote::Registration texts;  // the lead takes the item directly after it
    const char* summary;
    const char* item_doc;
};

// Rows come in sub/unsub pairs over the same kind, so a withdrawal sends to the same codes its
// registration did.
constexpr RegistrationRow kRegistrations[] = {
    {"sub_stock",
     Stock,
     {true, "sub_stock item", "sub_stock -Exception ", "註冊發生失敗 "},
     "註冊股票行情",
     "股票代碼"},
    {"unsub_stock",
     Stock,
     {false, "unsub_stock  item", "unsub_stock -Exception ", "反註冊發生失敗 "},
     "反註冊",
     "股票代碼"},
    {"sub_otc", OtcStock, {true, "sub_otc item", "sub_otc -Exception ", "註冊發生失敗 "}, "註冊otc行情", "股票代碼"},
    {"unsub_otc",
     OtcStock,
     {false, "unsub_otc  item", "unsub_otc -Exception ", "反註冊發生失敗 "},
     "反註冊",
     "股票代碼"},
    {"sub_index",
     ListedIndex,
     {true, "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 "},
     "註冊指數資訊",
     "指數代碼"},
    {"unsub_index",
     ListedIndex,
     {false, "unsub_index item", "unsub_index -Exception ", "反註冊指數發生失敗 "},
     "反註冊指數資訊",
     "指數代碼"},
    {"sub_otc_index",
     OtcIndex,
     {true, "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 "},
     "註冊櫃買指數資訊",
     "指數代碼"},
    {"unsub_otc_index",
     OtcIndex,
     {false, "unsub_otc_index item", "unsub_otc_index -Exception ", "反註冊櫃買發生失敗 "},
     "反註冊櫃買指數資訊",
     "指數代碼"},
};

// Only a text itself is an item; a subclass of str, None or any other value
// is refused before any step runs.
void require_text(nb::handle item) {
    // For a wrong type the message carries the type's own name, e.g. an int item gives "Argument
    // 'item' has incorrect type (expected str, got int)".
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

    // The lead and the item's text are joined as they are, so "sub_stock item" with "2330" gives
    // "sub_stock item2330".
    std::string line(const char* lead) const { return lead + text_of(item); }

    // Nothing is left to check: register_item has already refused any item that is not exactly a
    // str.
    void check() const {}

    void send() const {
        // Another thread's close() may have dropped the settings since the check: refused as a closed session.
        Owned userid = attribute<"userid">(session::open_settings(self, names));
        // The same head goes with every code of the kind; which head it is follows only the row's
        // subscribe flag.
        Owned head = attribute(spec(), row.texts.subscribe ? interned<"REG_ITEM">() : interned<"UNREG_ITEM">());
        // One request is sent for each code codes_of gives for the kind, each with the same user
        // id, head and item.
        for (const char* code : codes_of(row.kind)) send_request(self, userid, head, code, item);
    }

    void keep() const {
        Owned subscribes = attribute<"subscribes">(self);
        nb::dict kinds = quote::registered_as(self);
        quote::Listed listed = quote::listed_in(subscribes, item);
        // A withdrawal forgets the item's kinds even when `subscribes` no longer lists it, so no
        // stale kinds outlive it.
        if (!row.texts.subscribe) {
            if (listed) quote::remove_listed(subscribes, item, listed);
            quote::forget_registered(kinds, item);
            return;
        }
        // A first registration starts the item's kinds afresh, so kinds kept from before the user
        // dropped it from `subscribes` do not come back.
        if (!listed) {
            call_method<"append">(subscribes, item);
            kinds[item] = empty_list();  // whatever was kept for an entry the user removed is stale
        }
        // setdefault returns the list already kept for the item, or the empty one it has just
        // stored.
        Owned held = call_method<"setdefault">(kinds, item, empty_list());
        nb::int_ kind(static_cast<long>(row.kind));
        // PySequence_Contains gives -1 when the search raises, 1 or 0 otherwise; the check keeps
        // each kind once, so registering "2330" as Stock twice, then as OtcStock, leaves [Stock,
        // OtcStock] as ints.
        int known = PySequence_Contains(held.ptr(), kind.ptr());
        if (known < 0) nb::raise_python_error();
        if (!known) call_method<"append">(held, kind);
    }
};

// The type check comes before register_entry, so a wrong item raises TypeError without any begin
// line, request or change to `subscribes`.
nb::object register_item(nb::handle self, const RegistrationRow& row, nb::handle item) {
    require_text(item);
    return quote::register_entry(self, names, row.texts, ItemEntry{self, row, item});
}

// The index codes the index registrations take, with their names where known.
std::string index_table(ItemKind kind) {
    struct Index {
        const char* code;
        const char* name;
    };
    // An empty name leaves the name cell of that row blank in the table.
    static constexpr Index kListed[] = {
        {"IX0001", "臺股指數"}, {"TW50", "臺灣50指數"}, {"TWMC", ""},   {"TWIT", ""},   {"TWEI", ""},   {"TWDP", ""},
        {"EMP99", ""},          {"CG100", ""},          {"FRMSA", ""},  {"HC100", ""},  {"EDRL2", ""},  {"EDRIN", ""},
        {"TTDRL2", ""},         {"TTDRIN", ""},         {"SC300", ""},  {"FDRL2", ""},  {"FDRIN", ""},  {"DVA150", ""},
        {"DVA100", ""},         {"BC30", ""},           {"INE30", ""},  {"ITE30", ""},  {"LV30", ""},   {"LB100", ""},
        {"BC30-1", ""},         {"SMC50", ""},          {"SAM50", ""},  {"F4GTTE", ""}, {"IR0091", ""}, {"IR0095", ""},
        {"IR0112", ""},         {"IR0113", ""},         {"IR0114", ""}, {"IR0115", ""}, {"IR0116", ""}, {"IR0117", ""},
        {"IX0103", ""},         {"IX0104", ""},         {"IX0106", ""}, {"IX0107", ""}, {"IX0108", ""}, {"IX0109", ""},
        {"IX0110", ""},         {"IX0114", ""},
    };
    static constexpr Index kOtc[] = {
        {"IX0043", "櫃買指數"},
        {"GTSM50", "富櫃五十指數"},
        {"TWTBI", "指標公債指數"},
        {"GAME", "線上遊戲業指數"},
        {"GTHD", "高殖利率指數"},
        {"EMP88", "勞工就業88指數"},
        {"GTCI", "櫃買薪酬指數"},
        {"TPCGI", "櫃買公司治理指數"},
        {"IR0118", "富櫃200報酬指數"},
        {"IX0103", "臺灣生技指數"},
        {"IX0108", "臺灣中小型公司治理指數"},
        {"IX0109", "臺灣IPO指數"},
        {"IX0118", "富櫃200指數"},
    };
    std::string table = "##### 指數代碼\n| 指數代碼 | 指數名稱 |\n|---|---|\n";
    auto add = [&](const Index& index) { table += std::string("| ") + index.code + " | " + index.name + " |\n"; };
    // Any kind other than ListedIndex gets the OTC table; registration_doc asks for a table only
    // for the two index kinds.
    if (kind == ListedIndex)
        for (const Index& index : kListed) add(index);
    else
        for (const Index& index : kOtc) add(index);
    // The trailing blank line separates the table from the return-value heading that follows it.
    return table + "\n";
}

std::string registration_doc(const RegistrationRow& row) {
    // Only the index kinds carry the code table; the example item is IX0001, IX0043 or 2330 by
    // kind.
    bool index = row.kind == ListedIndex || row.kind == OtcIndex;
    return std::string(row.summary) + "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| item | str | " +
           row.item_doc + " |\n\n" + (index ? index_table(row.kind) : std::string()) +
           "##### 回傳值 Tuple[bool, str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| bool | bool | 是否成功 |\n| str | str | 錯誤訊息 |\n\n##### 範例\n```python\nok, error = korvane.equityfeed." +
           row.name + "(\"" +
           (row.kind == ListedIndex ? "IX0001"
            : row.kind == OtcIndex  ? "IX0043"
                                    : "2330") +
           "\")\n```\n";
}

}  // namespace

// Each lambda holds a reference into the static row table, which lives as long as the program, so
// the functions keep a valid row.
void define_registrations(SessionClass& cls) {
    for (const RegistrationRow& row : kRegistrations) {
        nb::object function =
            nb::cpp_function([&row](nb::handle self, nb::handle item) { return register_item(self, row, item); },
                             nb::name(row.name), nb::arg("self"), nb::arg("item").none());
        // Every registration is declared as taking a str item and returning Tuple[bool, str],
        // whatever its kind.
        session::def_with_signature(cls.type(), row.name, function, session::keep(registration_doc(row)), {"item"},
                                    "str", "Tuple[bool, str]");
    }
}

}  // namespace korvane::bind::quote::equityfeed
