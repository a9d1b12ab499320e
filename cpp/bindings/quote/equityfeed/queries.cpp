// EquityFeed's snapshot queries: one row per kind, the request and the check
// that an answer is the asked item's, and their help texts.
#include <optional>
#include <string>

#include "equityfeed/field_tables.hpp"
#include "quote/equityfeed/feed.hpp"
#include "quote/queries.hpp"
#include "session/docs.hpp"

using korvane::bind::quote::normal_code;

namespace korvane::bind::quote::equityfeed {

namespace {

struct QueryRow {
    const char* name;
    const char* code;  // EquityFeedSpec.TransCode member
    quote::SnapshotQuery query;
    const char* record;
    const char* summary;
    const char* data_doc;
    const char* example;  // item of the documentation's example
};

// Each kind's answers wait on its queue and come back in its record's reply.
constexpr QueryRow row(const char* name, std::size_t kind, const char* stem, const char* summary, const char* data_doc,
                       const char* example) {
    const Routing& routing = kRoutes[kind];
    const feedcore::RecordShape& record = feedcore::kRecords[routing.record];
    return {name,
            routing.member.data(),
            {{.stem = stem, .reply = record.reply}, kQueues[routing.queue], routing.queue, "  response"},
            record.record,
            summary,
            data_doc,
            example};
}

constexpr QueryRow kQueries[] = {
    row("query_base_data", 0, "query_base_data", "查詢普通個股基本資料", "基本資料物件", "2330"),
    row("query_tick_data", 2, "query_tick_data", "查詢最後普通股競價交易即時行情資訊", "即時行情資訊", "2330"),
    row("query_tick_open_close", 4, "query_tick_open_close", "查詢最後普通股競價交易開(收)盤價資料資訊",
        "開(收)盤價資料資訊", "2330"),
    row("query_otc_base_data", 1, "query_otc_base_data", "查詢otc普通個股基本資料", "otc普通個股基本資料", "5483"),
    row("query_otc_tick_data", 3, "query_otc_tick_data", "查詢otc最後普通股競價交易即時行情資訊", "即時行情資訊",
        "5483"),
    row("query_otc_tick_open_close", 5, "query_otc_tick_open_close", "查詢otc最後普通股競價交易開(收)盤價資料資訊",
        "開(收)盤價資料資訊", "5483"),
    row("query_index_data", 6, "query_index_data", "查詢最後指數資料資訊", "最後指數資料資訊", "IX0001"),
    row("query_otc_index_data", 7, "query_index_data", "查詢最後櫃買指數資料資訊", "最後指數資料資訊", "IX0043"),
};

// An answer belongs to the asked item when its code names it; an answer
// without a code (the service has no data for the item) names none and is
// taken as it comes.
bool answers(nb::handle record, const std::string& asked) {
    Owned code = attribute_or(record, interned<"stock_code">(), nb::none());
    if (code.is_none()) code = attribute_or(record, interned<"index_code">(), nb::none());
    if (code.is_none()) return true;
    std::string named = normal_code(text_of(code));
    return named.empty() || named == asked;
}

// The item as its request carries it: bytes as they are (the request
// builder takes them so), anything else in its text form, never as their repr.
std::string requested_code(nb::handle item) {
    if (PyBytes_Check(item.ptr()))
        return std::string(PyBytes_AS_STRING(item.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(item.ptr())));
    if (PyByteArray_Check(item.ptr()))
        return std::string(PyByteArray_AS_STRING(item.ptr()),
                           static_cast<std::size_t>(PyByteArray_GET_SIZE(item.ptr())));
    return text_of(item);
}

// A stock query names one item (a stock or an index).
struct ItemAsk {
    nb::handle self;
    const QueryRow& row;
    nb::handle item;
    const char* begin_word = " begin";

    std::string subject() const { return std::string(row.query.operation.stem) + " item" + text_of(item); }

    Owned request() const {
        Owned userid = attribute<"userid">(session::open_settings(self, names));
        Owned spec = equityfeed::spec();
        return call_method<"data">(spec, userid, attribute<"HEAD_QUERY">(spec),
                                   attribute(attribute<"TransCode">(spec), interned(row.code)), item);
    }

    std::optional<std::string> stranger(nb::handle answer) const {
        if (answers(answer, normal_code(requested_code(item)))) return std::nullopt;
        return text_of(answer);
    }
};

nb::object query(nb::handle self, nb::handle item, const QueryRow& row) {
    return quote::snapshot_query(self, names, row.query, ItemAsk{self, row, item});
}

std::string query_doc(const QueryRow& row) {
    return std::string(row.summary) +
           "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| item | str | 股票代碼 |\n\n"
           "##### 回傳值 " +
           row.query.operation.reply +
           "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | " +
           row.record + " | " + row.data_doc + " |\n\n##### 範例\n```python\nreply = korvane.equityfeed." + row.name +
           "(\"" + row.example + "\")\nprint(reply)\n```\n";
}

}  // namespace

void define_queries(SessionClass& cls) {
    for (const QueryRow& row : kQueries) {
        nb::object function =
            nb::cpp_function([&row](nb::handle self, nb::handle item) { return query(self, item, row); },
                             nb::name(row.name), nb::arg("self"), nb::arg("item").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(query_doc(row)), {"item"}, nullptr,
                                    row.query.operation.reply);
    }
}

// On a lost or closed connection: no query waiting for an answer on it can get one.
void end_waiting_queries(nb::handle self) {
    for (std::size_t q = 0; q < std::size(kQueues); ++q) quote::end_waiting_query(self, kQueues[q], q);
}

}  // namespace korvane::bind::quote::equityfeed
