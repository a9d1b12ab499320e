/*
 * Tests measure and read_fields, which read a package detail split at '@' into a record by field
 * index. Each kind's layout comes from row_of, with scalar fields first and then price and
 * quantity pairs. measure checks the field count and counts the pairs, and read_fields then hands
 * each value to the text, real or whole callback, or into the spans for the pairs. Error texts
 * name the record and the field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "homefeed/packages.hpp"

using namespace korvane::homefeed;

namespace {

// A record as read_fields fills it, kept by field index.
struct Filled {
    // Keyed by field index, so a test sees which index got which type.
    std::map<std::size_t, std::string> texts;
    std::map<std::size_t, double> real_values;
    std::map<std::size_t, std::int64_t> whole_values;
    std::vector<double> prices;
    std::vector<std::int64_t> quantities;

    void text(std::size_t i, std::string_view value) { texts[i] = value; }
    void real(std::size_t i, double value) { real_values[i] = value; }
    void whole(std::size_t i, std::int64_t value) { whole_values[i] = value; }
    // The reader asks for a span of count values and fills it, so the vector is sized first.
    std::span<double> reals(std::size_t, std::size_t count) {
        prices.resize(count);
        return prices;
    }
    std::span<std::int64_t> wholes(std::size_t, std::size_t count) {
        quantities.resize(count);
        return quantities;
    }
};

// The feed session's path from a package detail to its record.
bool read(Kind kind, std::string_view detail, Filled& out, std::string& error) {
    std::size_t pairs = 0;
    // read_fields takes the pair count that measure found, so measure has to run first and
    // succeed.
    return measure(row_of(kind), detail, pairs, error) && read_fields(row_of(kind), detail, pairs, out, error);
}

}  // namespace

TEST(FeedRecord, TradeReadsScalarsAndPricePairs) {
    Filled out;
    std::string error;
    ASSERT_TRUE(read(Kind::Trade, "TXFA4@084500@17250.5@2@100@10@12@084500123@17250@1@17251.5@3", out, error)) << error;
    EXPECT_EQ(out.texts, (std::map<std::size_t, std::string>{{0, "TXFA4"}, {1, "084500"}, {7, "084500123"}}));
    EXPECT_EQ(out.real_values, (std::map<std::size_t, double>{{2, 17250.5}}));
    EXPECT_EQ(out.whole_values, (std::map<std::size_t, std::int64_t>{{3, 2}, {4, 100}, {5, 10}, {6, 12}}));
    EXPECT_EQ(out.prices, (std::vector<double>{17250, 17251.5}));
    EXPECT_EQ(out.quantities, (std::vector<std::int64_t>{1, 3}));
}

TEST(FeedRecord, NumberForms) {
    struct Case {
        std::string_view text;
        bool ok;
        double value;
    };
    // The index value (field 2) may have blanks around it or a sign, and an empty text reads as 0.
    // nan, inf, a lone sign and trailing letters are refused.
    const std::vector<Case> cases{
        {"20000.25", true, 20000.25},
        {" 7 ", true, 7},
        {"", true, 0},
        {"+3.5", true, 3.5},
        {"-1.5", true, -1.5},
        {"abc", false, 0},
        {"1.5x", false, 0},
        {"+-1", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        Filled out;
        std::string error;
        EXPECT_EQ(read(Kind::Index, "TAIEX@090000@" + std::string(c.text), out, error), c.ok) << c.text;
        if (c.ok) EXPECT_DOUBLE_EQ(out.real_values[2], c.value) << c.text;
        else EXPECT_EQ(error, "DIndexData.index_value: not a number: '" + std::string(c.text) + "'");
    }
}

TEST(FeedRecord, RefusesWhatWouldShiftOrLoseFields) {
    struct Case {
        Kind kind;
        std::string_view detail;
        std::string_view reason;
    };
    // Too few fields, or an odd field left after the scalars, is refused before any value is read.
    // For Settle, "21.5" is field 21, the open interest, which takes only whole numbers.
    const std::vector<Case> cases{
        {Kind::Open, "TXFA4@0845@17250", "DTickDataOpen: 4 fields expected, 3 received"},
        {Kind::Trade, "TXFA4@0845@1@2@3@4@5@0845@17250",
         "DTickDataTrade: price and quantity fields must come in pairs"},
        {Kind::Trade, "TXFA4@0845@1@2@3@4@5@0845@17250@x", "DTickDataTrade.matchqtydata: not a number: 'x'"},
        {Kind::HighLow, "TXFA4@0845@17300@low", "DTickDataHighLow.daylowprice: not a number: 'low'"},
        {Kind::Settle, "TXFA4@1@2@3@4@5@6@7@8@9@10@11@12@13@14@15@16@17@18@19@20@21.5@22",
         "DTickDataSettle.open_interest: not a number: '21.5'"},
    };
    for (const Case& c : cases) {
        Filled out;
        std::string error;
        EXPECT_FALSE(read(c.kind, c.detail, out, error)) << c.detail;
        EXPECT_EQ(error, c.reason);
    }
}

TEST(FeedRecord, EveryKindTakesItsFullFieldListAndIgnoresExtraFields) {
    struct Case {
        Kind kind;
        std::size_t wire_fields;
        std::size_t record_fields;
    };
    // For Trade, the eight wire fields become ten record fields, since the price and quantity
    // lists count as one field each. Every other kind has one record field per wire field.
    const std::vector<Case> cases{
        {Kind::Trade, 8, 10},     {Kind::HighLow, 4, 4},          {Kind::BeforeTrade, 8, 8}, {Kind::Open, 4, 4},
        {Kind::BidOffer, 21, 21}, {Kind::BeforeBidOffer, 21, 21}, {Kind::Index, 3, 3},       {Kind::Settle, 23, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_of(c.kind).fields.size(), c.record_fields);
        for (std::size_t extra : {0u, 1u}) {
            // A kind with pairs would read one extra field as half a pair, so only the kinds
            // without pairs are given one.
            if (extra && row_of(c.kind).fields.size() != row_of(c.kind).scalar_count) continue;  // would be half a pair
            std::string detail = "TXFA4";
            // "TXFA4" plus "@1" repeated gives exactly wire_fields fields, or one more when extra
            // is set.
            for (std::size_t i = 1; i < c.wire_fields + extra; ++i) detail += "@1";
            Filled out;
            std::string error;
            EXPECT_TRUE(read(c.kind, detail, out, error)) << row_of(c.kind).record << ": " << error;
            // Each scalar lands in exactly one map, and with no pairs in the detail the price list
            // stays empty.
            EXPECT_EQ(out.texts.size() + out.real_values.size() + out.whole_values.size(), row_of(c.kind).scalar_count);
            EXPECT_TRUE(out.prices.empty());
        }
    }
}
