// Help texts of Korvane and its operations, and the declared types that the
// package's stubs give them (the operations themselves declare no types).
#include <string>

#include <nanobind/nanobind.h>

#include "korvane/facade.hpp"
#include "runtime/method.hpp"
#include "runtime/names.hpp"

namespace korvane::bind::facade {

namespace {

// One operation's help: the attribute name it has on the class, the typed `def` line the package's
// stubs give it, and its doc text.
struct OperationHelp {
    const char* name;
    const char* declaration;
    const char* doc;
};

// Becomes the class's `__doc__` in define_help. It names the seven session attributes in the order
// of kSessions, and describes each session's errors reaching on_error as the session name joined
// to `_on_error` and then the message, which is the text forwarder_name builds.
constexpr const char* kClassDoc =
    "期貨商交易服務的入口\n\n"
    "建立一個 Korvane，以 login 登入後經由屬性使用七個連線：homedesk（國內下單）、ftrade（國外下單）、"
    "homefeed（國內期貨行情）、overseasfeed（國外期貨行情）、equityfeed（證券行情）、homeledger（國內帳務）、"
    "overseasledger（國外帳務）；各連線的錯誤以「連線名稱_on_error 訊息」傳給 on_error。用完以 logout 關閉。\n\n"
    "##### 範例\n```python\nkorvane = Korvane()\nkorvane.on_error = print\n"
    "reply = korvane.login(url, userid, password, ca_path, ca_password)\nif reply.ok:\n"
    "    print(korvane.get_accounts())\nkorvane.logout()\n```\n";

// One text serves all seven forwarders because it speaks of "this method's name" rather than
// naming a session. Each forwarder's report starts with its own name and a blank, so the text
// holds for every session.
constexpr const char* kForwarderDoc =
    "轉送連線的錯誤\n\n"
    "登入時成為同名連線的 on_error；以「本方法名稱 錯誤」寫入記錄檔並呼叫使用者的 on_error。\n\n"
    "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| error | Any | 連線回報的文字或錯誤物件 |\n"
    "| *args | Any | 其後的值，各以空白接在後面 |\n";

}  // namespace

// Defined outside the anonymous namespace so that it keeps external linkage. The extern
// declaration in facade.hpp lets other translation units of the facade reach it; moved into the
// anonymous namespace, it would fail to link.
const char* const kConstructorHelp = "建立物件與七個連線，尚未登入";

namespace {

// One entry per operation the other define_ functions put on the class: login, logout, the seven
// forwarders (kSessions' attributes plus `_on_error`), the product and contract look-ups, and
// get_accounts. A name missing here just gets no declared type or doc from this table.
constexpr OperationHelp kOperations[] = {
    {"login", "def login(self, url: str, userid: str, password: str, ca_path: str, ca_password: str) -> LoginResponse",
     "登入並啟動各連線\n\n"
     "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
     "| url | str | 期貨商網站服務位址，以 http:// 或 https:// 開頭 |\n| userid | str | 登入帳號 |\n"
     "| password | str | 登入密碼 |\n| ca_path | str | 憑證檔 (.pfx) 路徑 |\n| ca_password | str | 憑證密碼 |\n\n"
     "##### 回傳值 LoginResponse\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
     "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n\n"
     "##### 範例\n```python\nreply = korvane.login(url, userid, password, \"user.pfx\", ca_password)\n"
     "if not reply.ok:\n    print(reply.error)\n```\n"},
    {"logout", "def logout(self) -> None", "關閉所有連線與記錄檔\n\n##### 範例\n```python\nkorvane.logout()\n```\n"},
    {"homedesk_on_error", "def homedesk_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"ftrade_on_error", "def ftrade_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"homefeed_on_error", "def homefeed_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"overseasfeed_on_error", "def overseasfeed_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"equityfeed_on_error", "def equityfeed_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"homeledger_on_error", "def homeledger_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"overseasledger_on_error", "def overseasledger_on_error(self, error: Any, *args: Any) -> None", kForwarderDoc},
    {"get_domestic_products", "def get_domestic_products(self) -> dict[str, HomeInstrument] | None",
     "查詢國內商品表\n\n##### 回傳值 dict[str, HomeInstrument]\n登入後的國內商品表 (商品種類代碼對應商品)，未登入時為 None。\n"},
    {"get_foreign_products", "def get_foreign_products(self) -> dict[str, ForeignProduct] | None",
     "查詢國外商品表\n\n##### 回傳值 dict[str, ForeignProduct]\n以「交易所代碼|商品代碼」對應商品，未登入或無權限時為 None。\n"},
    {"get_exchanges", "def get_exchanges(self) -> dict[str, EXCHANGE] | None",
     "查詢交易所表\n\n##### 回傳值 dict[str, EXCHANGE]\n交易所代碼對應交易所，未登入或無權限時為 None。\n"},
    {"get_domestic_contracts", "def get_domestic_contracts(self, symbol: str, type: str) -> HomeSeriesResponse",
     "查詢國內商品的合約\n\n"
     "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| symbol | str | 商品代碼，例如 TXF |\n"
     "| type | str | F 期貨、O 選擇權 |\n\n"
     "##### 回傳值 HomeSeriesResponse\nok、error 與 data (HomeSeries 列表)。\n\n"
     "##### 範例\n```python\nprint(korvane.get_domestic_contracts(\"TXF\", \"F\"))\n```\n"},
    {"get_foreign_contracts",
     "def get_foreign_contracts(self, exchange: str, symbol: str, type: str) -> OverseasSeriesResponse",
     "查詢國外商品的合約\n\n"
     "##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| exchange | str | 交易所代碼，例如 CME |\n"
     "| symbol | str | 商品代碼，例如 NQ |\n| type | str | F 期貨、O 選擇權 |\n\n"
     "##### 回傳值 OverseasSeriesResponse\nok、error 與 data (OverseasSeries 列表)。\n\n"
     "##### 範例\n```python\nprint(korvane.get_foreign_contracts(\"CME\", \"NQ\", \"F\"))\n```\n"},
    {"get_accounts", "def get_accounts(self) -> list[str] | None",
     "查詢登入的交易帳號\n\n##### 回傳值 list[str]\n帳號列表，未登入時為 None。\n\n"
     "##### 範例\n```python\nprint(korvane.get_accounts())\n```\n"},
};

}  // namespace

// Sets the class text, then hands each entry to describe_operation by name. define_facade calls
// this last, after every operation it describes has been put on the class.
void define_help(nb::object& cls) {
    cls.attr(interned<"__doc__">()) = kClassDoc;
    for (const OperationHelp& op : kOperations) describe_operation(cls, op.name, op.declaration, op.doc);
}

}  // namespace korvane::bind::facade
