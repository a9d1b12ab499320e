/*
 * Tests the helpers for bar requests: checking a count text, building the query string, and
 * matching the product the server answered with the one asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "homefeed/bars.hpp"

using namespace korvane::homefeed;

// Only ASCII digits pass, with leading zeros allowed. An empty text, a sign, a point, a blank or a
// word is refused.
TEST(FeedBars, CountMustBeDecimalDigits) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    for (const Case& c : {Case{"0", true}, Case{"100", true}, Case{"007", true}, Case{"", false}, Case{"-1", false},
                          Case{"1.5", false}, Case{"abc", false}, Case{" 5", false}, Case{"True", false}})
        EXPECT_EQ(decimal_digits(c.text), c.valid) << c.text;
}

// Every value is percent-encoded, so '&', '=', '#' and spaces cannot start or change a key.
// "TXF&count=999" becomes "TXF%26count%3D999", which leaves a single count key. Non-ASCII text is
// encoded byte by byte, and fdate and date are always sent empty.
TEST(FeedBars, QueryValuesCannotAddOrReplaceKeys) {
    struct Case {
        std::vector<std::string_view> values;  // interval, ftime, time, productkind, productid, count
        std::string query;
    };
    const std::vector<Case> cases{
        {{"D", "1704157200", "1704159000", "1", "TXFA4", "5"},
         "?interval=D&fdate=&ftime=1704157200&date=&time=1704159000&productkind=1&productid=TXFA4&count=5"},
        {{"1K", "", "", "2", "TXF&count=999", "100"},
         "?interval=1K&fdate=&ftime=&date=&time=&productkind=2&productid=TXF%26count%3D999&count=100"},
        {{"D#", "1", "2", "1 4", "台指", "5"},
         "?interval=D%23&fdate=&ftime=1&date=&time=2&productkind=1%204&productid=%E5%8F%B0%E6%8C%87&count=5"},
    };
    for (const Case& c : cases) {
        const auto& v = c.values;
        EXPECT_EQ(bar_query(v[0], v[1], v[2], v[3], v[4], v[5]), c.query);
    }
}

// Blanks around the answered code are dropped, and letters compare without regard to case. A
// longer code or an empty answer is a different product.
TEST(FeedBars, SameProductIgnoresBlanksAndCase) {
    struct Case {
        std::string_view answered;
        std::string_view asked;
        bool same;
    };
    for (const Case& c : {Case{"TXFA4", "TXFA4", true}, Case{" TXFA4 ", "TXFA4", true}, Case{"ABCDX1", "abcdx1", true},
                          Case{"TXFB4", "TXFA4", false}, Case{"TXFA45", "TXFA4", false}, Case{"", "TXFA4", false},
                          Case{"台指", "台指", true}})
        EXPECT_EQ(same_product(c.answered, c.asked), c.same) << c.answered << " / " << c.asked;
}
