// HomeFeed's snapshot queries: one row per kind, the request and the check
// that an answer is the asked product's, and their help texts.
#include <optional>
#include <string>

#include "homefeed/bars.hpp"
#include "quote/homefeed/feed.hpp"
#include "quote/queries.hpp"
#include "session/docs.hpp"

namespace korvane::bind::quote::homefeed {

namespace {

struct QueryRow {
    const char* name;
    Kind kind;
    quote::SnapshotQuery query;
    const char* summary;
    const char* data_doc;
};

// Each kind's answers wait on the kind's own queue and come back in the kind's reply.
constexpr quote::SnapshotQuery snapshot(Kind kind, const char* stem, const char* response_word = " response",
                                        bool empty_answer_accepted = false) {
    const feedcore::KindRow& row = feedcore::row_of(kind);
    return {{.stem = stem, .reply = row.reply}, row.queue, std::size_t(kind), response_word, empty_answer_accepted};
}

constexpr QueryRow kQueries[] = {
    {"query_tick_data_trade", Kind::Trade, snapshot(Kind::Trade, "query_tickdatatrade", " end response"),
     "查詢最後成交價量", "成交價量資料"},
    {"query_tick_data_high_low", Kind::HighLow, snapshot(Kind::HighLow, "query_tickdatahighlow"), "查詢最高(低)價",
     "最高(低)價資料"},
    {"query_tick_data_before_trade", Kind::BeforeTrade, snapshot(Kind::BeforeTrade, "query_tickdatabeforetrade"),
     "查詢最後盤前成交價量", "盤前成交價量"},
    {"query_tick_data_open", Kind::Open, snapshot(Kind::Open, "query_tickdataopen"), "查詢開盤價", "開盤價"},
    {"query_index_data", Kind::Index, snapshot(Kind::Index, "query_indexdata"), "查詢現貨成交價", "現貨成交價"},
    {"query_tick_data_bid_offer", Kind::BidOffer, snapshot(Kind::BidOffer, "query_tickdatabidoffer", " response", true),
     "查詢最後五檔", "最後五檔"},
    {"query_tick_data_before_bid_offer", Kind::BeforeBidOffer,
     snapshot(Kind::BeforeBidOffer, "query_tickdatabeforebidoffer"), "查詢最後盤前五檔", "最後盤前五檔"},
    {"query_tick_data_settle", Kind::Settle, snapshot(Kind::Settle, "query_tick_data_settle"),
     "查詢收盤行情資料訊息含結算價及未平倉合約數", "收盤行情資料訊息含結算價及未平倉合約數"},
};

// A domestic query names one product; its answer names the product in the
// kind's product field (an answer without one is taken as it comes).
struct ProductAsk {
    nb::handle self;
    const QueryRow& row;
    nb::handle productid;
    const char* begin_word = " begin";

    std::string subject() const {
        return std::string(row.query.operation.stem) + " productid" + escaped_text_of(productid);
    }

    Owned request() const {
        Owned productkind = product_kind(productid);
        bool x_form = x_kind_of(row.kind) && is_x_product(productid);
        Owned spec = names.get<"QuoteSpec">();
        Owned userid = attribute<"userid">(session::open_settings(self, names));
        Owned head = attribute<"HEAD_QUERY">(spec);
        if (x_form)
            return call_method<"xdata">(spec, userid, head, format(x_kind_of(row.kind)), productkind, productid);
        return call_method<"data">(spec, userid, head, format(plain_kind_of(row.kind)), productkind, productid);
    }

    std::optional<std::string> stranger(nb::handle answer) const {
        if (answer.is_none()) return std::nullopt;
        Owned product = attribute_or(answer, interned(feedcore::row_of(row.kind).product_field), nb::none());
        if (product.is_none() || feedcore::same_product(escaped_text_of(product), escaped_text_of(productid)))
            return std::nullopt;
        return "of " + escaped_text_of(product);
    }
};

nb::object query(nb::handle self, nb::handle productid, const QueryRow& row) {
    return quote::snapshot_query(self, names, row.query, ProductAsk{self, row, productid});
}

// What the example prints: the reply with every field of its record, each
// with a value of the field's type.
std::string example_reply(const QueryRow& row) {
    const feedcore::KindRow& spec = feedcore::row_of(row.kind);
    std::string fields;
    bool first_text = true;  // the product code; later texts are times
    for (const feedcore::FieldSpec& field : spec.fields) {
        if (!fields.empty()) fields += ", ";
        fields += std::string(field.name) + "=";
        switch (field.type) {
            case feedcore::FieldType::Text:
                fields += first_text ? "'TXFA4'" : "'084500'";
                first_text = false;
                break;
            case feedcore::FieldType::Float: fields += "17250.0"; break;
            case feedcore::FieldType::Int: fields += "1"; break;
            case feedcore::FieldType::FloatList: fields += "[17250.0]"; break;
            case feedcore::FieldType::IntList: fields += "[1]"; break;
        }
    }
    return std::string(row.query.operation.reply) + "(ok=True, error='', data=" + std::string(spec.record) + "(" +
           fields + "))";
}

std::string query_doc(const QueryRow& row) {
    return std::string(row.summary) +
           "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| productid | str | 商品代碼 |\n\n"
           "##### 回傳值 " +
           row.query.operation.reply +
           "\n| 參數 | 型別 | 說明 |\n|---|---|---|\n"
           "| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | " +
           feedcore::row_of(row.kind).record.data() + " | " + row.data_doc +
           " |\n\n##### 範例\n```python\nreply = korvane.homefeed." + row.name + "(\"TXFA4\")\nprint(reply)\n# " +
           example_reply(row) + "\n```\n";
}

}  // namespace

void define_queries(SessionClass& cls) {
    for (const QueryRow& row : kQueries) {
        nb::object function =
            nb::cpp_function([&row](nb::handle self, nb::handle productid) { return query(self, productid, row); },
                             nb::name(row.name), nb::arg("self"), nb::arg("productid").none());
        session::def_with_signature(cls.type(), row.name, function, session::keep(query_doc(row)), {"productid"},
                                    nullptr, row.query.operation.reply);
    }
}

// On a lost or closed connection: no query waiting for an answer on it can get one.
void end_waiting_queries(nb::handle self) {
    for (Kind kind : kListOrder) quote::end_waiting_query(self, feedcore::row_of(kind).queue, std::size_t(kind));
}

}  // namespace korvane::bind::quote::homefeed
