// HomeFeed's history bars: the checks of a request, the query to the bar
// service and its answer as BarData records.
#include <string>

#include "homefeed/bars.hpp"
#include "quote/homefeed/feed.hpp"
#include "quote/history_bars.hpp"
#include "session/docs.hpp"
#include "runtime/allocation.hpp"
#include "runtime/pyops.hpp"

namespace korvane::bind::quote::homefeed {

namespace {

// Seconds since the epoch of a date-time (naive: local time), cut toward zero;
// the empty text for an empty value.
std::string epoch_seconds(nb::handle moment) {
    // A value Python treats as false, such as None, gives the empty text rather than calling
    // timestamp().
    if (!session::truthy(moment)) return "";
    // timestamp() returns a float, and int cuts it toward zero: 1.9 seconds gives 1, and -0.5
    // gives 0.
    return escaped_text_of(int_of(call_method<"timestamp">(moment)));
}

// A domestic request as the shared steps take it: the count is a number when
// its text is decimal digits, and that text goes into the route.
struct BarQuery {
    // The handles borrow the call's arguments, so a BarQuery lives only inside history_bars, while
    // those arguments are held.
    nb::handle interval, startdate, enddate, productkind, productid, count;
    // wanted() stores the count's text here and route() reads it, so route() sees the count only
    // after wanted() has run.
    mutable std::string count_text = {};

    std::string begin_line() const {
        return "get_history_bardata -begin interval:" + escaped_text_of(interval) +
               ", startdate:" + escaped_text_of(startdate) + ", enddate:" + escaped_text_of(enddate) +
               ", productkind:" + escaped_text_of(productkind) + ", productid:" + escaped_text_of(productid) +
               ", count:" + escaped_text_of(count);
    }
    // When decimal_digits rejects the text, an invalid Owned comes back and no number is made;
    // otherwise the text is parsed, so a count of 50 gives "50" and then 50.
    Owned wanted() const {
        count_text = escaped_text_of(count);
        if (!feedcore::decimal_digits(count_text)) return {};
        return nb::int_(nb::str(count_text.c_str()));
    }
    std::string route() const {
        return feedcore::bar_query(escaped_text_of(interval), epoch_seconds(startdate), epoch_seconds(enddate),
                                   escaped_text_of(productkind), escaped_text_of(productid), count_text);
    }
    // Each element of body["data"] becomes one record, and the loop stops right after the record
    // that brings the list to wanted: with wanted 3 and five elements, three bars come back.
    nb::object bars(nb::handle body, nb::handle wanted) const {
        Owned bar_type = names.get<"BarData">();
        nb::list bars = empty_list();
        for (Owned element : items_of(body["data"])) {
            Owned bar = call_or_park(bar_type);
            set_attribute<"productId">(bar, element["productId"]);
            // productkind is read with get, so an element without it gives None, while the other
            // keys are indexed and must be present.
            set_attribute<"productkind">(bar, call_method<"get">(element, interned<"productkind">()));
            set_attribute<"date">(bar, element["date"]);
            set_attribute<"time">(bar, element["time"]);
            // The four prices become floats and the volume an int, whatever types the answer
            // carries.
            for (const char* price : {"open", "high", "low", "close"})
                set_attribute(bar, interned(price), float_of(element[price]));
            set_attribute<"volume">(bar, int_of(element["volume"]));
            bars.append(bar);
            if (nb::int_(nb::len(bars)) >= wanted) break;
        }
        return bars;
    }
};

// The shared steps get this session's query and escaped_text_of to turn the argument values into
// text.
nb::object history_bars(nb::handle self, nb::handle interval, nb::handle startdate, nb::handle enddate,
                        nb::handle productkind, nb::handle productid, nb::handle count) {
    return quote::history_bar_query(self, names, BarQuery{interval, startdate, enddate, productkind, productid, count},
                                    escaped_text_of);
}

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

}  // namespace

void define_history_bars(SessionClass& cls) {
    quote::import_date_type();
    // Every argument accepts None, so a missing value reaches the shared checks instead of being
    // turned away by the binding.
    session::def_with_signature(
        cls.type(), "get_history_bardata",
        nb::cpp_function(&history_bars, nb::name("get_history_bardata"), nb::arg("self"), nb::arg("interval").none(),
                         nb::arg("startdate").none(), nb::arg("enddate").none(), nb::arg("productkind").none(),
                         nb::arg("productid").none(), nb::arg("count").none()),
        kHistoryDoc, {"interval", "startdate", "enddate", "productkind", "productid", "count"}, nullptr,
        "BarDataResponse");
}

}  // namespace korvane::bind::quote::homefeed
