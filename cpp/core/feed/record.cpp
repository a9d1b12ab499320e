#include "feed/record.hpp"

#include <charconv>
#include <cmath>

#include "frames/layout.hpp"

namespace korvane::feed {

namespace {

using enum FieldType;

constexpr FieldSpec kTrade[] = {
    {"commodityid", Text}, {"infotime", Text}, {"matchprice", Float}, {"matchquantity", Int},
    {"matchtotalqty", Int}, {"matchbuycnt", Int}, {"matchsellcnt", Int}, {"matchtime", Text},
    {"matchpricedata", FloatList}, {"matchqtydata", IntList},
};
constexpr FieldSpec kHighLow[] = {
    {"commodityid", Text}, {"showtime", Text}, {"dayhighprice", Float}, {"daylowprice", Float},
};
constexpr FieldSpec kOpen[] = {
    {"commodityid", Text}, {"opentime", Text}, {"openprice", Float}, {"openquantity", Int},
};
constexpr FieldSpec kIndex[] = {
    {"index_kind", Text}, {"index_time", Text}, {"index_value", Float},
};
constexpr FieldSpec kBook[] = {
    {"commodityid", Text},
    {"bp1", Float}, {"bp2", Float}, {"bp3", Float}, {"bp4", Float}, {"bp5", Float},
    {"bq1", Int}, {"bq2", Int}, {"bq3", Int}, {"bq4", Int}, {"bq5", Int},
    {"sp1", Float}, {"sp2", Float}, {"sp3", Float}, {"sp4", Float}, {"sp5", Float},
    {"sq1", Int}, {"sq2", Int}, {"sq3", Int}, {"sq4", Int}, {"sq5", Int},
};
constexpr FieldSpec kSettle[] = {
    {"commodityid", Text}, {"period_high_price", Float}, {"period_low_price", Float},
    {"daily_high_price", Float}, {"daily_low_price", Float}, {"open_price", Float},
    {"last_bid_price", Float}, {"last_ask_price", Float}, {"close_price", Float},
    {"total_bid_orders", Int}, {"total_bid_volume", Int}, {"total_ask_orders", Int},
    {"total_ask_volume", Int}, {"total_trades", Int}, {"total_trade_volume", Int},
    {"merged_bid_orders", Int}, {"merged_bid_volume", Int}, {"merged_ask_orders", Int},
    {"merged_ask_volume", Int}, {"merged_volume", Int}, {"settlement_price", Float},
    {"open_interest", Int}, {"block_trade_volume", Int},
};

// Same order as Kind.
const RecordSpec kSpecs[kKindCount] = {
    {"DTickDataTrade", kTrade, 8, "commodityid"},
    {"DTickDataHighLow", kHighLow, 4, "commodityid"},
    {"DTickDataBeforeTrade", std::span(kTrade).first(8), 8, "commodityid"},
    {"DTickDataOpen", kOpen, 4, "commodityid"},
    {"DTickDataBidOffer", kBook, 21, "commodityid"},
    {"DTickDataBeforeBidOffer", kBook, 21, "commodityid"},
    {"DIndexData", kIndex, 3, "index_kind"},
    {"DTickDataSettle", kSettle, 23, "commodityid"},
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

template <typename Number>
bool read_number(std::string_view text, Number& out) {
    text = trimmed(text);
    if (text.empty()) {
        out = 0;
        return true;
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if constexpr (std::is_floating_point_v<Number>) return std::isfinite(out);
    return true;
}

bool number_error(const RecordSpec& spec, const FieldSpec& field, std::string_view text, std::string& error) {
    error = std::string(spec.name) + "." + field.name + ": not a number: '" + std::string(text) + "'";
    return false;
}

}  // namespace

const RecordSpec& record_spec(Kind kind) { return kSpecs[static_cast<std::size_t>(kind)]; }

void split_fields(std::string_view detail, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        std::size_t at = detail.find(frames::kFieldSeparator);
        if (at == std::string_view::npos) {
            fields.push_back(detail);
            return;
        }
        fields.push_back(detail.substr(0, at));
        detail.remove_prefix(at + 1);
    }
}

bool parse_record(Kind kind, std::span<const std::string_view> fields, ParsedRecord& out, std::string& error) {
    const RecordSpec& spec = record_spec(kind);
    out.values.assign(spec.fields.size(), Value{});
    out.reals.clear();
    out.wholes.clear();
    out.text_bytes = 0;
    if (fields.size() < spec.scalar_count) {
        error = std::string(spec.name) + ": " + std::to_string(spec.scalar_count) + " fields expected, " +
                std::to_string(fields.size()) + " received";
        return false;
    }
    for (std::size_t i = 0; i < spec.scalar_count; ++i) {
        const FieldSpec& field = spec.fields[i];
        Value& value = out.values[i];
        switch (field.type) {
            case Text:
                value.text = fields[i];
                out.text_bytes += fields[i].size();
                break;
            case Float:
                if (!read_number(fields[i], value.real)) return number_error(spec, field, fields[i], error);
                break;
            case Int:
                if (!read_number(fields[i], value.whole)) return number_error(spec, field, fields[i], error);
                break;
            default:
                break;
        }
    }
    if (spec.fields.size() == spec.scalar_count) return true;  // extra wire fields are not read

    // The two list fields: (price, quantity) pairs after the scalar fields.
    std::size_t pair_fields = fields.size() - spec.scalar_count;
    if (pair_fields % 2 != 0) {
        error = std::string(spec.name) + ": price and quantity fields must come in pairs";
        return false;
    }
    const FieldSpec& prices = spec.fields[spec.scalar_count];
    const FieldSpec& quantities = spec.fields[spec.scalar_count + 1];
    std::size_t pairs = pair_fields / 2;
    out.reals.resize(pairs);
    out.wholes.resize(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
        std::string_view price = fields[spec.scalar_count + 2 * k];
        std::string_view quantity = fields[spec.scalar_count + 2 * k + 1];
        if (!read_number(price, out.reals[k])) return number_error(spec, prices, price, error);
        if (!read_number(quantity, out.wholes[k])) return number_error(spec, quantities, quantity, error);
    }
    out.values[spec.scalar_count].count = static_cast<std::uint32_t>(pairs);
    out.values[spec.scalar_count + 1].count = static_cast<std::uint32_t>(pairs);
    return true;
}

}  // namespace korvane::feed
