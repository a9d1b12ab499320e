// OverseasFeed's history bars: the checks of a request, the query to the bar
// service and its answer as BarData records.
#include <exception>
#include <string>

#include "http/url.hpp"
#include "quote/overseasfeed/feed.hpp"
#include "quote/history_bars.hpp"
#include "session/docs.hpp"
#include "runtime/allocation.hpp"
#include "runtime/pyops.hpp"

namespace korvane::bind::quote::overseasfeed {

namespace {

// Epoch seconds of a date-time (one without a time zone is local time), cut
// toward zero; the empty text for a value that tests false.
std::string epoch_seconds(nb::handle moment) {
    if (!session::truthy(moment)) return "";
    nb::dict keywords = empty_dict();
    // Moving the moment into UTC with astimezone makes a naive date-time count as local time, and
    // an aware one keep its own offset.
    keywords[interned<"tz">()] = attribute<"utc">(names.get<"timezone">());
    Owned moved = session::call_with_keywords(attribute<"astimezone">(moment), nb::tuple(), keywords);
    // The float timestamp is cut by int, so 1704153600.7 gives the text "1704153600".
    return text_of(int_of(call_method<"timestamp">(moved)));
}

using quote::greater;

// Borrowed handles to one call's arguments, in the Python parameter order; valid only while that
// call runs.
struct BarArgs {
    nb::handle interval, startdate, enddate, productkind, exchange, symbol, ym, cp, strike, count;
};

// The log line of the request, with every argument rendered by text_of.
std::string begin_line(const BarArgs& a) {
    return "get_history_bardata -begin interval:" + text_of(a.interval) + ", startdate:" + text_of(a.startdate) +
           ", enddate:" + text_of(a.enddate) + ", productkind:" + text_of(a.productkind) +
           ", exchange:" + text_of(a.exchange) + ", symbol:" + text_of(a.symbol) + ", ym:" + text_of(a.ym) +
           ", cp:" + text_of(a.cp) + ", strike:" + text_of(a.strike) + " count:" + text_of(a.count);
}

// The query text; each value percent-encoded, so none can add or replace a key.
std::string bar_route(const BarArgs& a) {
    auto encoded = [](const std::string& value) { return korvane::http::percent_encode(value); };
    // The five contract values joined with "|" become one productid, such as "CME|ES|202406|F|"
    // when strike is empty, and are encoded as a single value.
    std::string productid = text_of(a.exchange) + "|" + text_of(a.symbol) + "|" + text_of(a.ym) + "|" + text_of(a.cp) +
                            "|" + text_of(a.strike);
    // fdate and date are always sent empty, and start and end travel as epoch seconds in ftime and
    // time, so an unset startdate gives an empty ftime.
    return "?interval=" + encoded(text_of(a.interval)) + "&fdate=&ftime=" + encoded(epoch_seconds(a.startdate)) +
           "&date=&time=" + encoded(epoch_seconds(a.enddate)) + "&productkind=" + encoded(text_of(a.productkind)) +
           "&productid=" + encoded(productid) + "&count=" + encoded(text_of(a.count));
}

// Each item of the answer's data list becomes one BarData, with its prices made float and its
// volume made int.
nb::object bars_of(nb::handle answer, nb::handle wanted) {
    Owned bar_type = names.get<"BarData">();
    nb::list bars = empty_list();
    for (Owned item : items_of(answer["data"])) {
        Owned bar = call_or_park(bar_type);
        for (const char* plain : {"productId", "productkind", "date", "time"})
            set_attribute(bar, interned(plain), item[plain]);
        for (const char* price : {"open", "high", "low", "close"})
            set_attribute(bar, interned(price), float_of(item[price]));
        set_attribute<"volume">(bar, int_of(item["volume"]));
        bars.append(bar);
        // Once the list holds as many bars as wanted, the loop stops, so with wanted 50 it breaks
        // right after the 50th bar and later items are dropped.
        if (!greater(wanted, nb::int_(nb::len(bars)))) break;
    }
    return bars;
}

// A foreign request as the shared steps take it: the count is a number when
// its text is decimal.
struct BarQuery {
    // Holds a reference to the caller's BarArgs, so a BarQuery must not outlive the arguments it
    // was made from.
    const BarArgs& a;
    // These copies of the three handles are initialised from a, which is declared first.
    nb::handle interval = a.interval, startdate = a.startdate, enddate = a.enddate;

    std::string begin_line() const { return korvane::bind::quote::overseasfeed::begin_line(a); }
    Owned wanted() const {
        // A count of 50 or "50" yields the number 50, while "-5" or "5.0" fails isdecimal and
        // yields an empty handle.
        if (!session::truthy(call_method<"isdecimal">(str_or_park(a.count)))) return {};
        return int_of(a.count);
    }
    std::string route() const { return bar_route(a); }
    nb::object bars(nb::handle body, nb::handle wanted) const { return bars_of(body, wanted); }
};

// The shared query runs the steps, taking the begin line, route, wanted count and bar conversion
// from BarQuery.
nb::object history_bars(nb::handle self, const BarArgs& a) {
    return quote::history_bar_query(self, names, BarQuery{a}, text_of);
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

}  // namespace

void define_history_bars(SessionClass& cls) {
    quote::import_date_type();
    nb::object bars = method_function(
        "get_history_bardata",
        [](nb::handle self, nb::handle interval, nb::handle startdate, nb::handle enddate, nb::handle productkind,
           nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike, nb::handle count) {
            return history_bars(self,
                                {interval, startdate, enddate, productkind, exchange, symbol, ym, cp, strike, count});
        },
        nb::arg("self"), nb::arg("interval").none(), nb::arg("startdate").none(), nb::arg("enddate").none(),
        nb::arg("productkind").none(), nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(),
        nb::arg("cp").none(), nb::arg("strike").none(), nb::arg("count").none());
    // The method is installed with its document, its parameter names and a return annotation of
    // BarDataResponse.
    session::def_with_signature(
        cls.type(), "get_history_bardata", bars, kHistoryDoc,
        {"interval", "startdate", "enddate", "productkind", "exchange", "symbol", "ym", "cp", "strike", "count"},
        nullptr, "BarDataResponse");
}

}  // namespace korvane::bind::quote::overseasfeed
