// OverseasFeed's snapshot queries: one row per kind, the request and the
// check that an answer is the asked contract's, and their help texts.
#include <optional>
#include <string>
#include <utility>

#include "quote/overseasfeed/feed.hpp"
#include "quote/queries.hpp"
#include "session/docs.hpp"

using korvane::bind::quote::normal_code;

namespace korvane::bind::quote::overseasfeed {

namespace {

// One snapshot query method: its Python name, its kind index, the query settings built by row(),
// and the help title.
struct QueryRow {
    const char* name;
    std::size_t kind;  // index into kKinds
    quote::SnapshotQuery query;
    const char* title;
};

// Each kind's answers wait on the kind's own queue and come back in the kind's reply.
constexpr QueryRow row(const char* name, std::size_t kind, const char* stem, const char* title) {
    // The kind index selects both the reply type name and the waiting queue, so it must be below
    // std::size(kKinds). The index also travels as the query's third item.
    return {name, kind, {{.stem = stem, .reply = kKinds[kind].reply}, kKinds[kind].queue, kind}, title};
}

// Methods are defined in this table's order, which is not index order: open_close uses kind 5 and
// high_low uses kind 4.
constexpr QueryRow kQueries[] = {
    row("query_tick_data_trade", 0, "query_tickdatatrade", "查詢最後成交價量"),
    row("query_tick_data_bid", 1, "query_tickdatabid", "查詢最佳買進報價"),
    row("query_tick_data_offer", 2, "query_tickdataoffer", "最佳賣出報價"),
    row("query_tick_data_implied", 3, "query_tickdataimplied", "隱含買賣價量"),
    row("query_tick_data_open_close", 5, "query_tickdataopenclose", "查詢開收盤價"),
    row("query_tick_data_high_low", 4, "query_tickdatahighlow", "查詢最高最低價"),
    row("query_tick_data_settle", 6, "query_tickdatasettle", "查詢結算價"),
};

// An answer matches only when all five fields are present and equal after normal_code on both
// sides. The exchange is read from the attribute named "exchage".
bool answers(nb::handle record, const ContractArgs& asked) {
    const std::pair<const char*, nb::handle> pairs[] = {
        {"exchage", asked.exchange}, {"symbol", asked.symbol}, {"ym", asked.ym}, {"cp", asked.cp},
        {"strike", asked.strike},
    };
    for (const auto& [field, value] : pairs) {
        // A missing attribute comes back as None, which counts as a mismatch rather than an error.
        Owned got = attribute_or(record, interned(field), nb::none());
        if (got.is_none() || normal_code(text_of(got)) != normal_code(text_of(value))) return false;
    }
    return true;
}

// A foreign query names one contract; its answer names the same five values.
struct ContractAsk {
    nb::handle self;
    const QueryRow& row;
    const ContractArgs& asked;
    const char* begin_word = "begin";

    std::string subject() const { return asked.line(row.query.operation.stem); }

    // Only an explicit False from check_symbol declines, with a "no product permission" message;
    // any other result lets the request be built.
    Owned request() const {
        Owned known = call_method<"check_symbol">(names.get<"Common">(), asked.exchange, asked.symbol);
        if (session::equals(known, Py_False)) throw session::Decline{nb::str("無此商品權限")};
        Owned userid = attribute<"userid">(session::open_settings(self, names));
        Owned spec = overseasfeed::spec();
        // The request is built from the user id, the spec's FHEAD_QUERY head, "PT", and then the
        // five contract values in the order exchange, symbol, ym, cp, strike.
        return call_method<"overseasrecs">(spec, userid, attribute<"FHEAD_QUERY">(spec), interned<"PT">(),
                                           asked.exchange, asked.symbol, asked.ym, asked.cp, asked.strike);
    }

    // No value means the answer belongs to this query. Otherwise the answer's text is returned for
    // the caller to report.
    std::optional<std::string> stranger(nb::handle answer) const {
        if (answers(answer, asked)) return std::nullopt;
        return text_of(answer);
    }
};

nb::object query(nb::handle self, const QueryRow& row, const ContractArgs& asked) {
    return quote::snapshot_query(self, names, row.query, ContractAsk{self, row, asked});
}

// The help text holds the title, the shared contract parameters, a return table naming the kind's
// reply and record types, and an example call.
std::string query_doc(const QueryRow& row) {
    return std::string(row.title) + "\n\n" + kContractParams + "##### 回傳值 " + row.query.operation.reply +
           "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n"
           "| data | " +
           kKinds[row.kind].record + " | 資料 |\n\n##### 範例\n```python\nreply = korvane.overseasfeed." + row.name +
           "(\"CME\", \"ES\", \"202512\", \"\", \"F\")\nprint(reply)\n```\n";
}

}  // namespace

void define_queries(SessionClass& cls) {
    for (const QueryRow& row : kQueries) {
        // Queries take their arguments in the order exchange, symbol, ym, strike, cp, while
        // registrations take cp before strike. The lambda reorders them into ContractArgs. Every
        // argument accepts None at binding.
        nb::object function = method_function(
            row.name,
            [&row](nb::handle self, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle strike,
                   nb::handle cp) { return query(self, row, {exchange, symbol, ym, cp, strike}); },
            nb::arg("self"), nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(),
            nb::arg("strike").none(), nb::arg("cp").none());
        // The signature names follow the lambda's order, and the kind's reply type is declared as
        // the return annotation.
        session::def_with_signature(cls.type(), row.name, function, session::keep(query_doc(row)),
                                    {"exchange", "symbol", "ym", "strike", "cp"}, nullptr, row.query.operation.reply);
    }
}

// On a lost or closed connection: no query waiting for an answer on it can get one.
void end_waiting_queries(nb::handle self) {
    // Each kind's queue is ended with its own index k, the same index that row() gave the query.
    for (std::size_t k = 0; k < std::size(kKinds); ++k) quote::end_waiting_query(self, kKinds[k].queue, k);
}

}  // namespace korvane::bind::quote::overseasfeed
