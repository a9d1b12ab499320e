// OverseasFeed's subscriptions: registering and withdrawing one contract,
// kept in `subscribes` by its key.
#include <string>
#include <utility>

#include "quote/overseasfeed/feed.hpp"
#include "session/docs.hpp"
#include "quote/subscriptions.hpp"

namespace korvane::bind::quote::overseasfeed {

namespace {

// One registration method: its name, the texts and flag handed to register_entry, the request
// head, and the help title.
struct RegistrationRow {
    const char* name;
    quote::Registration texts;
    const char* head;  // QuoteSpec member of the request head
    const char* title;
};

// The first value in texts is the subscribe flag: true for subscribe and false for unsubscribe. It
// decides whether check() runs its checks and whether keep() adds or removes the key.
constexpr RegistrationRow kRegistrations[] = {
    {"subscribe", {true, "subscribe", "subscribe_tradebidoffer -Exception ", "註冊商品發生失敗 "}, "FREG_ITEM", "註冊"},
    {"unsubscribe",
     {false, "unsubscribe_", "unsubscribe_tradebidoffer -Exception ", "反註冊發生失敗 "},
     "FUNREG_ITEM",
     "反註冊"},
};

// Both operations take texts only; anything else, a subclass of str
// included, is refused before any step runs.
void require_texts(const ContractArgs& args) {
    const std::pair<const char*, nb::handle> given[] = {
        {"exchange", args.exchange}, {"symbol", args.symbol}, {"ym", args.ym}, {"cp", args.cp}, {"strike", args.strike},
    };
    for (const auto& [name, value] : given) {
        // Only exact str passes. With strike=None, which the binding allows, the call fails with
        // "Argument 'strike' has incorrect type (expected str, got NoneType)".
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

    void check() const {
        // Unsubscribing skips the checks. Subscribing first checks the count in `subscribes`
        // against its limit setting, then declines when check_symbol returns False.
        if (!row.texts.subscribe) return;
        quote::check_limit(self, names, attribute<"subscribes">(self), "oversaesfeed_max_reg_counts");
        Owned known = call_method<"check_symbol">(names.get<"Common">(), contract.exchange, contract.symbol);
        if (session::equals(known, Py_False)) throw session::Decline{nb::str("商品不存在")};
    }

    void send() const {
        // The head is looked up on the spec by member name (FREG_ITEM or FUNREG_ITEM), followed by
        // the five values with cp before strike.
        send_request(self, attribute(spec(), interned(row.head)), contract.exchange, contract.symbol, contract.ym,
                     contract.cp, contract.strike);
    }

    void keep() const {
        // The key follows FContract's field order, with strike before cp, and 0 for both
        // display_denominator and display_multiply. The same contract therefore always gives the
        // same key.
        Owned key = call_or_park(names.get<"FContract">(), contract.exchange, contract.symbol, contract.ym,
                                 contract.strike, contract.cp, nb::int_(0), nb::int_(0));
        // The flag adds the key on subscribe and withdraws it on unsubscribe.
        quote::keep_listed(attribute<"subscribes">(self), key, row.texts.subscribe);
    }
};

nb::object register_contract(nb::handle self, const RegistrationRow& row, const ContractArgs& contract) {
    // Types are checked before register_entry, so a wrongly typed argument stops the call before
    // any limit check, request or change to `subscribes`.
    require_texts(contract);
    return quote::register_entry(self, names, row.texts, ContractEntry{self, row, contract});
}

std::string registration_doc(const RegistrationRow& row) {
    // The help text holds the title, the shared contract parameters, a fixed Tuple[bool, str]
    // return table, and an example passing cp "F" and an empty strike.
    return std::string(row.title) + "\n\n" + kContractParams +
           "##### 回傳值 Tuple[bool, str]\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n\n##### 範例\n```python\nok, error = korvane.overseasfeed." +
           row.name + "(\"CME\", \"ES\", \"202512\", \"F\", \"\")\n```\n";
}

}  // namespace

void define_registrations(SessionClass& cls) {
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
}

}  // namespace korvane::bind::quote::overseasfeed
