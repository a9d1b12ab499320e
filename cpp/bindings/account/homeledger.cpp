// korvane.account.homeledger: the domestic account service HomeLedger.
#include <cmath>
#include <cstdio>
#include <string>

#include <nanobind/nanobind.h>

#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/names.hpp"
#include "session/class.hpp"
#include "session/docs.hpp"
#include "account/ledger.hpp"
#include "session/operation.hpp"

namespace nb = nanobind;
namespace session = korvane::bind::session;
namespace account = korvane::bind::account;
using korvane::bind::attribute;
using korvane::bind::interned;

namespace {

// Module-level name table, bound to the module in NB_MODULE before any method runs;
// `names.get<"DMargin">()` and `names[record]` read classes through it, so each call sees the
// module's current binding.
session::Globals names;

// The service keeps all it has in its Python fields.
struct HomeLedgerState {};

using HomeLedgerType = korvane::bind::session::SessionType<HomeLedgerState>;

// With name "homeledger", `setting()` forms the keys "homeledger_default_serverip",
// "homeledger_limit_counts" and "homeledger_server_list", plus "auth_homeledger" and the log file
// "homeledger.txt". With both flags false, a missing address is reported before it is logged, and
// the server getters refuse whenever the service is not permitted, whether or not on_error is set.
constexpr account::LedgerTexts kTexts{
    .name = "homeledger",
    .log_before_missing_report = false,
    .refuse_only_with_on_error = false,
};

// set_sever_by_name's result section keeps its documented True / False table;
// the service answers the reply of the connection test on the new server.
constexpr const char* kSwitchResult =
    "##### 回傳值 bool\n"
    "| 參數 | 說明 |\n|---|---|\n"
    "| True | 切換連線成功 |\n"
    "| False | 切換連線失敗 |\n\n"
    "切換後為新主機連線測試的 HttpResponse (ok 為測試是否成功)；查無主機時為 False，無此服務權限時為 None。\n\n";

using account::joined;
using account::LedgerCall;
using account::tag_body;

// The string is the function code handed to `webcaller.query`. Only margin sets
// `error_by_keyword`, so its service failures reach on_error as `on_error(error=message)`; the
// other calls pass the message positionally.
const LedgerCall kMargin{{.stem = "margin", .reply = "DMarginResponse"}, "107", true};
const LedgerCall kPosition{{.stem = "position", .reply = "DPositionResponse"}, "103"};
const LedgerCall kUnliquidation{{.stem = "unliquidation", .reply = "DUnliquidationResponse"}, "102"};
// Combine and net answer with the plain "Response" reply, which the record module creates with no
// data type.
const LedgerCall kCombine{{.stem = "combine", .reply = "Response", .with_data = false}, "119"};
const LedgerCall kNet{{.stem = "net", .reply = "Response", .with_data = false}, "120"};

// The body puts actno in TAG0, the account's company in TAG1 and currency in TAG4, with every
// other tag blank. Only the first answer row becomes the DMargin record.
nb::object get_margin(nb::handle self, nb::handle actno, nb::handle currency) {
    nb::str e("");
    return account::ledger_call(
        self, names, kMargin, actno,
        [&] { return joined({nb::str("get_margin actno"), actno, nb::str(" currency"), currency, nb::str(" begin")}); },
        [&](nb::handle account) {
            // `tag_body` numbers keys from TAG0 in list order, so a blank's position fixes which
            // tag it fills; seven values give TAG0 to TAG6.
            return tag_body({actno, attribute(account, interned<"company">()), e, e, currency, e, e});
        },
        [&](nb::handle rows) {
            // Goes through `call_or_park` because the DMargin class found by name may be the
            // program's own code.
            korvane::bind::Owned record = korvane::bind::call_or_park(names.get<"DMargin">(), account::first_row(rows));
            return session::reply(names, kMargin.operation, true, e, record);
        });
}

// groupid and trader only reach the begin line.
nb::object get_position(nb::handle self, nb::handle actno, nb::handle groupid, nb::handle trader) {
    nb::str e("");
    return account::ledger_call(
        self, names, kPosition, actno,
        [&] {
            return joined({nb::str("get_position actno"), actno, nb::str(" groupid"), groupid, nb::str(" trader"),
                           trader, nb::str(" begin")});
        },
        [&](nb::handle account) { return tag_body({actno, attribute(account, interned<"company">()), e, e, e, e}); },
        [&](nb::handle rows) { return account::records_reply(names, kPosition, "DPosition", rows); });
}

nb::object get_unliquidation(nb::handle self, nb::handle actno, nb::handle currency, nb::handle action,
                             nb::handle sort) {
    nb::str e("");
    return account::ledger_call(
        self, names, kUnliquidation, actno,
        [&] {
            return joined({nb::str("get_unliquidation actno"), actno, nb::str(" currency"), currency,
                           nb::str(" action"), action, nb::str(" sort"), sort, nb::str(" begin")});
        },
        [&](nb::handle account) {
            // Nine tags: currency lands in TAG4, action in TAG5 and sort in TAG8. The Python
            // default for action is "3" (see the binding below).
            return tag_body({actno, attribute(account, interned<"company">()), e, e, currency, action, e, e, sort});
        },
        [&](nb::handle rows) { return account::records_reply(names, kUnliquidation, "DUnliquidation", rows); });
}

// A strike price as the service wants it: four decimals, point removed, at
// least nine digits ("21000" gives "210000000"). A text that is no number,
// and a number that is not finite, are refused with `refusal`; a value of
// another kind fails as float() fails.
nb::object strike_text(nb::handle value, const char* refusal) {
    // float() can run a user `__float__`, so the conversion goes through `run_or_park`.
    PyObject* converted = korvane::bind::run_or_park([&] { return PyNumber_Float(value.ptr()); });
    if (!converted) {
        // Only ValueError, such as float("abc"), becomes the refusal. A TypeError from a value of
        // another kind is raised as it is.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) nb::raise_python_error();
        korvane::bind::drop_error();
        throw session::Refusal{nb::str(refusal)};
    }
    // PyNumber_Float hands back a float object, so the unchecked macro reads it, and the reference
    // is dropped at once.
    double number = PyFloat_AS_DOUBLE(converted);
    Py_DECREF(converted);
    // Without this check, "%f" would write "inf" or "nan" into the body.
    if (!std::isfinite(number)) throw session::Refusal{nb::str(refusal)};
    char buffer[400];
    // Width 9 includes the point, so after the point is removed at least 8 digits remain. For 5.5,
    // "0005.5000" becomes "00055000", and the padding below makes it "000055000". Values of 10000
    // and above already give 9 or more digits.
    std::snprintf(buffer, sizeof buffer, "%09.4f", number);
    std::string digits;
    for (const char* c = buffer; *c; ++c)
        if (*c != '.') digits += *c;
    if (digits.size() < 9) digits.insert(0, 9 - digits.size(), '0');
    return nb::str(digits.c_str(), digits.size());
}

// Accepted when the first row's result code is "00"; otherwise the broker's
// message of that row is the error.
korvane::bind::Owned answer_of_application(const LedgerCall& call, nb::handle rows) {
    // A None or empty answer is refused before any row is read, so `first_row` never indexes an
    // empty list here.
    if (rows.is_none() || session::length_of(rows) == 0) throw session::Refusal{nb::str("沒有資料")};
    korvane::bind::Owned row = account::first_row(rows);
    // The result code is read from TAG2 of the first row only; later rows are ignored.
    if (session::equals(korvane::bind::item_of(row, interned<"TAG2">()), nb::str("00")))
        return session::reply(names, call.operation, true, nb::str(""));
    // Failure reply, with TAG3 of the same row as the error text.
    return session::reply(names, call.operation, false, korvane::bind::item_of(row, interned<"TAG3">()));
}

// Unlike the queries, the application's body starts with company in TAG0, actno in TAG1 and type
// in TAG2, followed by the two legs in TAG5 to TAG16 and three trailing blanks.
nb::object get_combine(nb::handle self, nb::handle type, nb::handle actno, nb::handle comno1, nb::handle comym1,
                       nb::handle strikeprice1, nb::handle callput1, nb::handle bs1, nb::handle qty1, nb::handle comno2,
                       nb::handle comym2, nb::handle strikeprice2, nb::handle callput2, nb::handle bs2,
                       nb::handle qty2) {
    nb::str e("");
    // The strike prices as given, not formatted; the type is left out.
    auto begin = [&] {
        return joined({nb::str("get_combine actno"),
                       actno,
                       nb::str(" comno1"),
                       comno1,
                       nb::str(" , comym1 "),
                       comym1,
                       nb::str(", strikeprice1"),
                       strikeprice1,
                       nb::str(" ,callput1"),
                       callput1,
                       nb::str(",bs1"),
                       bs1,
                       nb::str(",qty1"),
                       qty1,
                       nb::str(",comno2"),
                       comno2,
                       nb::str(",comym2"),
                       comym2,
                       nb::str(",strikeprice2"),
                       strikeprice2,
                       nb::str(",callput2"),
                       callput2,
                       nb::str(",bs2"),
                       bs2,
                       nb::str(",qty2"),
                       qty2,
                       nb::str(" begin")});
    };
    return account::ledger_call(
        self, names, kCombine, actno, begin,
        [&](nb::handle account) {
            // Strikes are formatted inside the body step. `ledger_call` runs that step after the
            // permission check, the begin log line, the rate check and the account check, so a
            // non-numeric strike is refused only after all of those have passed.
            nb::object strike1 = strike_text(strikeprice1, "strikeprice1 必須為數值");
            nb::object strike2 = strike_text(strikeprice2, "strikeprice2 必須為數值");
            // The same "0001" fills both TAG3 and TAG4.
            nb::str serial("0001");
            return tag_body({attribute(account, interned<"company">()),
                             actno,
                             type,
                             serial,
                             serial,
                             comno1,
                             comym1,
                             strike1,
                             callput1,
                             bs1,
                             qty1,
                             comno2,
                             comym2,
                             strike2,
                             callput2,
                             bs2,
                             qty2,
                             e,
                             e,
                             e});
        },
        [&](nb::handle rows) { return answer_of_application(kCombine, rows); });
}

// Net sends a fixed "2" in TAG2 where combine sends the caller's type; all tags after the two
// serials are blank.
nb::object get_net(nb::handle self, nb::handle actno) {
    nb::str e("");
    return account::ledger_call(
        self, names, kNet, actno, [&] { return joined({nb::str("get_net actno"), actno, nb::str("  begin")}); },
        [&](nb::handle account) {
            nb::str serial("0001");
            return tag_body(
                {attribute(account, interned<"company">()), actno, nb::str("2"), serial, serial, e, e, e, e, e, e, e});
        },
        [&](nb::handle rows) { return answer_of_application(kNet, rows); });
}

// The help texts are handed to `def_with_signature` as each method's documentation.
constexpr const char* kMarginDoc =
    "查詢保證金\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n| currency | str | 幣別 |\n\n"
    "##### 回傳值 DMarginResponse\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | True 成功 /False 失敗 |\n| error | str | 錯誤訊息 |\n| data | DMargin | 保證金物件 |\n\n"
    "##### 範例\n```python\nreply = korvane.homeledger.get_margin(\"1234567\", \"TWD\")\nprint(reply)\n```\n";

constexpr const char* kPositionDoc =
    "查詢即時部位\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n"
    "| groupid | str | 組別 |\n| trader | str | 營業員 |\n\n"
    "##### 回傳值 DPositionResponse\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | True 成功 /False 失敗 |\n| error | str | 錯誤訊息 |\n"
    "| data | List[DPosition] | 即時部位集合物件 |\n\n"
    "##### 範例\n```python\nreply = korvane.homeledger.get_position(\"1234567\")\nprint(reply)\n```\n";

constexpr const char* kUnliquidationDoc =
    "查詢未平倉彙總\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n| currency | str | 幣別 |\n"
    "| action | str | 查詢類別 |\n| sort | str | 排序 |\n\n"
    "##### 回傳值 DUnliquidationResponse\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | True 成功 /False 失敗 |\n| error | str | 錯誤訊息 |\n"
    "| data | List[DUnliquidation] | 未平倉彙總集合物件 |\n\n"
    "##### 範例\n```python\nreply = korvane.homeledger.get_unliquidation(\"1234567\")\nprint(reply)\n```\n";

constexpr const char* kCombineDoc =
    "申請組拆功能\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| type | str | 1:拆解 <br> 2:全部拆解 <br> 3:組合 |\n| actno | str | 帳號 |\n"
    "| comno1 | str | 商品代碼1 |\n| comym1 | str | 年月1 |\n| strikeprice1 | str | 履約價1 |\n"
    "| callput1 | str | Call/Put1 <br> C:Call <br> P:Put |\n| bs1 | str | 買賣別1<br> B:買<br> S:賣 |\n"
    "| qty1 | str | 口數1 |\n"
    "| comno2 | str | 商品代碼2 |\n| comym2 | str | 年月2 |\n| strikeprice2 | float | 履約價2 |\n"
    "| callput2 | str | Call/Put2 <br> C:Call <br> P:Put |\n| bs2 | str | 買賣別2<br> B:買<br> S:賣 |\n"
    "| qty2 | str | 口數2 |\n\n"
    "##### 回傳值 Response\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | True 成功<br>False 失敗 |\n| error | str | 錯誤訊息 |\n\n"
    "##### 範例\n```python\nreply = korvane.homeledger.get_combine(\"3\", \"1234567\", \"TXO\", \"202507\", \"21000\", \"C\", \"S\", 1,\n"
    "                                        \"TXO\", \"202507\", \"21000\", \"P\", \"S\", 1)\nprint(reply)\n"
    "# Response(ok=True, error='')\n# Response(ok=False, error='無此組合商品')\n```\n";

constexpr const char* kNetDoc =
    "申請買賣並存沖銷\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n\n"
    "##### 回傳值 Response\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| ok | bool | True: 成功<br> False: 失敗 |\n| error | str | 錯誤訊息 |\n\n"
    "##### 範例\n```python\nreply = korvane.homeledger.get_net(\"1234567\")\nprint(reply)\n"
    "# Response(ok=True, error='')\n# Response(ok=False, error='全組或全拆筆數為零')\n```\n";

}  // namespace

// Order matters: `names.bind` has to run before the class and methods that read names through it
// are made.
NB_MODULE(homeledger, m) {
    korvane::bind::begin_module(m);
    names.bind(m);
    // Brings in the service's dependencies, including korvane.account.homerecs, which defines the
    // record and reply classes the methods look up by name.
    korvane::bind::import_public(m, {"korvane.core.webcaller", "korvane.core.logger", "korvane.core.common",
                                     "korvane.core.limiter", "korvane.core.error", "korvane.account.homerecs"});
    korvane::bind::import_names(m, "dataclasses", {"dataclass"});
    korvane::bind::import_names(m, "typing", {"Any", "Callable", "Optional"});

    // `ledger_class` supplies `__init__`, start, get_current_server, get_server_list and
    // set_sever_by_name. The methods below add the account calls to the same type.
    HomeLedgerType cls = account::ledger_class<HomeLedgerState>(
        m, "HomeLedger", names, kTexts, session::server_list_doc("homeledger", "##### 回傳值 dict[Server]:", "範例"),
        session::switch_server_doc("homeledger", kSwitchResult, account::ledger_switch_example("homeledger")));

    nb::handle type = cls.type();
    // `.none()` lets None through to the C++ function, so a None actno reaches the account check
    // instead of failing at binding. The name list feeds the shown signature.
    session::def_with_signature(type, "get_margin",
                                nb::cpp_function(&get_margin, nb::name("get_margin"), nb::arg("self"),
                                                 nb::arg("actno").none(), nb::arg("currency").none()),
                                kMarginDoc, {"actno", "currency"}, nullptr, "DMarginResponse");
    session::def_with_signature(
        type, "get_position",
        nb::cpp_function(&get_position, nb::name("get_position"), nb::arg("self"), nb::arg("actno").none(),
                         nb::arg("groupid").none() = "", nb::arg("trader").none() = ""),
        kPositionDoc, {{"actno"}, {"groupid", ""}, {"trader", ""}}, nullptr, "DPositionResponse");
    // The default "3" appears twice, once for the binding and once for the displayed signature,
    // and the two must stay equal.
    session::def_with_signature(
        type, "get_unliquidation",
        nb::cpp_function(&get_unliquidation, nb::name("get_unliquidation"), nb::arg("self"), nb::arg("actno").none(),
                         nb::arg("currency").none() = "", nb::arg("action").none() = "3", nb::arg("sort").none() = ""),
        kUnliquidationDoc, {{"actno"}, {"currency", ""}, {"action", "3"}, {"sort", ""}}, nullptr,
        "DUnliquidationResponse");
    session::def_with_signature(
        type, "get_combine",
        nb::cpp_function(&get_combine, nb::name("get_combine"), nb::arg("self"), nb::arg("type").none(),
                         nb::arg("actno").none(), nb::arg("comno1").none(), nb::arg("comym1").none(),
                         nb::arg("strikeprice1").none(), nb::arg("callput1").none(), nb::arg("bs1").none(),
                         nb::arg("qty1").none(), nb::arg("comno2").none(), nb::arg("comym2").none(),
                         nb::arg("strikeprice2").none(), nb::arg("callput2").none(), nb::arg("bs2").none(),
                         nb::arg("qty2").none()),
        kCombineDoc,
        {"type", "actno", "comno1", "comym1", "strikeprice1", "callput1", "bs1", "qty1", "comno2", "comym2",
         "strikeprice2", "callput2", "bs2", "qty2"},
        nullptr, "Response");
    session::def_with_signature(
        type, "get_net", nb::cpp_function(&get_net, nb::name("get_net"), nb::arg("self"), nb::arg("actno").none()),
        kNetDoc, {"actno"}, nullptr, "Response");
    // Close turns `_enabled` off, so later calls fail the permission check, and it closes the
    // logger if one was set.
    cls.def("close", &account::ledger_close, session::kCloseDoc);
    korvane::bind::finish_module(m);
}
