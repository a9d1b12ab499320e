// korvane.account.overseasledger: the foreign account service OverseasLedger.
#include <functional>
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

// Module-wide names, bound to this module at init before the class is built; every query passes
// them to ledger_call and records_reply, and ledger_class receives them too.
session::Globals names;

// The service keeps all it has in its Python fields.
struct OverseasLedgerState {};

using OverseasLedgerType = korvane::bind::session::SessionType<OverseasLedgerState>;

// Settings handed to ledger_class; its name matches the "overseasledger" given to the server-list
// and switch docs at init.
constexpr account::LedgerTexts kTexts{
    .name = "overseasledger",
    .log_before_missing_report = true,
    .refuse_only_with_on_error = true,
};

// set_sever_by_name answers the second connection test's reply once the
// server is switched, whether or not the test succeeded.
constexpr const char* kSwitchResult =
    "##### 回傳值 HttpResponse\n"
    "| 參數 | 說明 |\n|---|---|\n"
    "| HttpResponse | 已切換，ok 為連線測試是否成功 |\n"
    "| False | 查無主機 |\n"
    "| None | 無此服務權限 |\n\n";

using account::joined;
using account::LedgerCall;

// Each call pairs a stem and a reply class name with a function code. The reply names are the
// classes korvane.account.overseasrecs makes, and that module is imported publicly at init.
const LedgerCall kMargin{{.stem = "margin", .reply = "FMarginResponse"}, "009"};
const LedgerCall kPosition{{.stem = "position", .reply = "FPositionResponse"}, "002"};
const LedgerCall kUnliquidation{{.stem = "unliquidation", .reply = "FUnliquidationResponse"}, "021"};

// The same four keys for every query; only the function code differs.
nb::object query(nb::handle self, const LedgerCall& call, const char* record, nb::handle actno,
                 const std::function<nb::object()>& begin_line) {
    // ledger_call gets two builders: one makes the request body from the account object it
    // supplies, and the other turns the answer rows into the reply. Both capture call, record and
    // actno by reference, so they are valid only while this call runs.
    return account::ledger_call(
        self, names, call, actno, begin_line,
        [&](nb::handle account) {
            // actno comes from the caller, company and groupno are read off the account object,
            // and the fourth key is always empty text.
            return account::tag_body({actno, attribute(account, interned<"company">()),
                                      attribute(account, interned<"groupno">()), nb::str("")});
        },
        [&](nb::handle rows) { return account::records_reply(names, call, record, rows); });
}

nb::object get_margin(nb::handle self, nb::handle actno) {
    // The begin line is passed as a builder, so its text is only made if ledger_call calls it.
    return query(self, kMargin, "FMargin", actno,
                 [&] { return joined({nb::str("get_margin actno"), actno, nb::str(" begin")}); });
}

// groupid and trader only reach the begin line.
nb::object get_position(nb::handle self, nb::handle actno, nb::handle groupid, nb::handle trader) {
    return query(self, kPosition, "FPosition", actno, [&] {
        return joined({nb::str("get_position actno"), actno, nb::str(" groupid"), groupid, nb::str(" trader"), trader,
                       nb::str(" begin")});
    });
}

nb::object get_unliquidation(nb::handle self, nb::handle actno) {
    return query(self, kUnliquidation, "FUnliquidation", actno,
                 [&] { return joined({nb::str("get_unliquidation actno"), actno, nb::str("  begin")}); });
}

// The example prints the reply with its list of records.
std::string query_doc(const char* summary, const char* name, const char* reply, const char* record,
                      const char* data_doc) {
    // Builds the method's help: the summary, an actno parameter table, the reply's ok, error and
    // data fields with data typed List[record], and a Python example. For get_margin the example
    // calls korvane.overseasledger.get_margin("1234567") and shows FMarginResponse(ok=True,
    // error='', data=[FMargin(total_count=1, current_count=1, ...)]).
    return std::string(summary) +
           "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n\n"
           "##### 回傳值 " +
           reply +
           "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | True 成功 /False 失敗 |\n| error | str | 錯誤訊息 |\n| data | List[" +
           record + "] | " + data_doc + " |\n\n##### 範例\n```python\nreply = korvane.overseasledger." + name +
           "(\"1234567\")\nprint(reply)\n# " + reply + "(ok=True, error='', data=[" + record +
           "(total_count=1, current_count=1, ...)])\n```\n";
}

// A query as the class's method; like the service's other operations it
// declares no types (the stubs give its parameters and reply).
void define_query(OverseasLedgerType& cls, nb::object function, const char* declaration, const std::string& doc) {
    // The attribute name comes from the function's __name__, which nb::name sets at each call
    // site. For example, "get_margin" becomes both the attribute and the qualified name
    // "OverseasLedger.get_margin".
    std::string operation = nb::cast<std::string>(function.attr(interned<"__name__">()));
    // The method is set on the type object itself. Its doc is passed as a str of the string's full
    // byte length.
    nb::setattr(
        cls.type(), interned(operation),
        korvane::bind::make_method(function, "OverseasLedger." + operation, korvane::bind::Annotations::Undeclared,
                                   declaration, nb::str(doc.c_str(), doc.size())));
}

}  // namespace

NB_MODULE(overseasledger, m) {
    // begin_module and finish_module bracket everything the module defines; finish_module runs
    // last, after close is bound.
    korvane::bind::begin_module(m);
    names.bind(m);
    // These modules are imported before the class is made, including overseasrecs, which supplies
    // the reply classes the LedgerCalls name.
    korvane::bind::import_public(m, {"korvane.core.webcaller", "korvane.core.logger", "korvane.core.common",
                                     "korvane.core.limiter", "korvane.core.error", "korvane.account.overseasrecs"});
    korvane::bind::import_names(m, "typing", {"Any", "Callable", "Optional"});

    // kSwitchResult becomes the reply table of the switch-server doc. The server-list doc and the
    // switch example are built from the same service name.
    OverseasLedgerType cls = account::ledger_class<OverseasLedgerState>(
        m, "OverseasLedger", names, kTexts, session::server_list_doc("overseasledger"),
        session::switch_server_doc("overseasledger", kSwitchResult, account::ledger_switch_example("overseasledger")));
    // .none() lets a None actno reach get_margin rather than being refused by nanobind; the
    // declaration text is what make_method receives as the signature.
    define_query(cls, nb::cpp_function(&get_margin, nb::name("get_margin"), nb::arg("self"), nb::arg("actno").none()),
                 "def get_margin(self, actno) -> object",
                 query_doc("查詢保證金", "get_margin", "FMarginResponse", "FMargin", "保證金集合物件"));
    // groupid and trader default to empty text and also accept None.
    define_query(cls,
                 nb::cpp_function(&get_position, nb::name("get_position"), nb::arg("self"), nb::arg("actno").none(),
                                  nb::arg("groupid").none() = "", nb::arg("trader").none() = ""),
                 "def get_position(self, actno, groupid='', trader='') -> object",
                 query_doc("查詢即時部位", "get_position", "FPositionResponse", "FPosition", "即時部位集合物件"));
    define_query(
        cls,
        nb::cpp_function(&get_unliquidation, nb::name("get_unliquidation"), nb::arg("self"), nb::arg("actno").none()),
        "def get_unliquidation(self, actno) -> object",
        query_doc("查詢未平倉彙總", "get_unliquidation", "FUnliquidationResponse", "FUnliquidation",
                  "未平倉彙總集合物件"));
    // close is bound directly with cls.def, not through define_query.
    cls.def("close", &account::ledger_close, session::kCloseDoc);
    korvane::bind::finish_module(m);
}
