#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "homefeed/record.hpp"

using namespace korvane::homefeed;

namespace {

std::vector<std::string_view> fields_of(std::string_view detail) {
    std::vector<std::string_view> fields;
    split_fields(detail, fields);
    return fields;
}

}  // namespace

TEST(FeedRecord, SplitKeepsEmptyFields) {
    struct Case {
        std::string_view detail;
        std::vector<std::string_view> fields;
    };
    const std::vector<Case> cases{
        {"", {""}},
        {"a", {"a"}},
        {"a@b@c", {"a", "b", "c"}},
        {"@a@@", {"", "a", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(fields_of(c.detail), c.fields) << c.detail;
}

TEST(FeedRecord, TradeReadsScalarsAndPricePairs) {
    ParsedRecord out;
    std::string error;
    auto fields = fields_of("TXFA4@084500@17250.5@2@100@10@12@084500123@17250@1@17251.5@3");
    ASSERT_TRUE(parse_record(Kind::Trade, fields, out, error)) << error;
    EXPECT_EQ(out.values[0].text, "TXFA4");
    EXPECT_DOUBLE_EQ(out.values[2].real, 17250.5);
    EXPECT_EQ(out.values[3].whole, 2);
    EXPECT_EQ(out.values[7].text, "084500123");
    EXPECT_EQ(out.values[8].count, 2u);
    EXPECT_EQ(out.reals, (std::vector<double>{17250, 17251.5}));
    EXPECT_EQ(out.wholes, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(out.text_bytes, 5u + 6u + 9u);
}

TEST(FeedRecord, NumberForms) {
    struct Case {
        std::string_view text;
        bool ok;
        double value;
    };
    const std::vector<Case> cases{
        {"20000.25", true, 20000.25}, {" 7 ", true, 7},      {"", true, 0},        {"+3.5", true, 3.5},
        {"-1.5", true, -1.5},         {"abc", false, 0},     {"1.5x", false, 0},   {"+-1", false, 0},
        {"nan", false, 0},            {"inf", false, 0},     {"-", false, 0},
    };
    for (const Case& c : cases) {
        ParsedRecord out;
        std::string error;
        std::vector<std::string_view> fields{"TAIEX", "090000", c.text};
        EXPECT_EQ(parse_record(Kind::Index, fields, out, error), c.ok) << c.text;
        if (c.ok) EXPECT_DOUBLE_EQ(out.values[2].real, c.value) << c.text;
        else EXPECT_NE(error.find("DIndexData.index_value"), std::string::npos) << error;
    }
}

TEST(FeedRecord, RefusesWhatWouldShiftOrLoseFields) {
    struct Case {
        Kind kind;
        std::string_view detail;
        std::string_view reason;
    };
    const std::vector<Case> cases{
        {Kind::Open, "TXFA4@0845@17250", "4 fields expected, 3 received"},
        {Kind::Trade, "TXFA4@0845@1@2@3@4@5@0845@17250", "pairs"},
        {Kind::Trade, "TXFA4@0845@1@2@3@4@5@0845@17250@x", "matchqtydata"},
        {Kind::HighLow, "TXFA4@0845@17300@low", "daylowprice"},
        {Kind::Settle, "TXFA4@1@2@3@4@5@6@7@8@9@10@11@12@13@14@15@16@17@18@19@20@21.5@22", "open_interest"},
    };
    for (const Case& c : cases) {
        ParsedRecord out;
        std::string error;
        auto fields = fields_of(c.detail);
        EXPECT_FALSE(parse_record(c.kind, fields, out, error)) << c.detail;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(FeedRecord, EveryKindTakesItsFullFieldList) {
    struct Case {
        Kind kind;
        std::size_t wire_fields;
        std::size_t record_fields;
    };
    const std::vector<Case> cases{
        {Kind::Trade, 8, 10},          {Kind::HighLow, 4, 4},       {Kind::BeforeTrade, 8, 8},
        {Kind::Open, 4, 4},            {Kind::BidOffer, 21, 21},    {Kind::BeforeBidOffer, 21, 21},
        {Kind::Index, 3, 3},           {Kind::Settle, 23, 23},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts(c.wire_fields, "1");
        texts[0] = "TXFA4";
        std::vector<std::string_view> fields(texts.begin(), texts.end());
        ParsedRecord out;
        std::string error;
        EXPECT_TRUE(parse_record(c.kind, fields, out, error)) << row_of(c.kind).record << ": " << error;
        EXPECT_EQ(row_of(c.kind).fields.size(), c.record_fields);
        EXPECT_EQ(out.values.size(), c.record_fields);
    }
}

TEST(FeedRecord, CountsFieldsOfEveryLength) {
    // Lengths around the sixteen-byte steps of the count, separators anywhere.
    for (std::size_t length = 0; length < 80; ++length) {
        for (std::size_t every : {1u, 2u, 3u, 7u, 16u, 100u}) {
            std::string detail(length, 'a');
            std::size_t expected = 1;
            for (std::size_t i = 0; i < length; i += every) {
                detail[i] = '@';
                ++expected;
            }
            EXPECT_EQ(count_fields(detail), expected) << length << " " << every;
            std::vector<FieldRef> refs(expected);
            cut_fields(detail, refs.data());
            EXPECT_EQ(refs.back().offset + refs.back().size, length);
        }
    }
    EXPECT_EQ(count_fields(std::string(16 * 300, '@')), 16u * 300u + 1u);
}
