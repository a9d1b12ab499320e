/*
 * Checks that read_plain_float and read_plain_int take only a plain signed decimal text, giving
 * its exact value, and refuse every other text. Any text they refuse goes to the interpreter
 * instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "ffeed/numbers.hpp"

using namespace korvane::ffeed;

// Forms read here must give exactly what Python's float() gives; the rest
// is left to the interpreter.
TEST(FfeedNumbers, PlainFloats) {
    struct Case {
        std::string_view text;
        double value;
    };
    // "007.10" shows that leading zeros are read. The thirty-digit case must give
    // 1.2345678901234568e29, the double nearest the text, so digits past what a double holds still
    // have to round correctly.
    for (const Case& c : {Case{"5012.25", 5012.25}, Case{"0", 0.0}, Case{"+7.5", 7.5}, Case{"-3", -3.0},
                          Case{"007.10", 7.1}, Case{"0.1", 0.1}, Case{"123456789012345678901234567890", 1.2345678901234568e29}}) {
        // got starts at -1, a value no case expects, so a success that never writes it still
        // fails.
        double got = -1;
        ASSERT_TRUE(read_plain_float(c.text, got)) << c.text;
        EXPECT_EQ(got, c.value) << c.text;
    }
    // zero starts at 1, and EXPECT_EQ cannot tell -0.0 from 0.0, so only signbit shows that "-0"
    // keeps its sign.
    double zero = 1;
    ASSERT_TRUE(read_plain_float("-0", zero));
    EXPECT_TRUE(std::signbit(zero));
}

TEST(FfeedNumbers, PlainInts) {
    struct Case {
        std::string_view text;
        long long value;
    };
    for (const Case& c : {Case{"120", 120}, Case{"-4", -4}, Case{"+9", 9}, Case{"007", 7}, Case{"0", 0},
                          Case{"999999999999999999", 999999999999999999LL}}) {
        long long got = -1;
        ASSERT_TRUE(read_plain_int(c.text, got)) << c.text;
        EXPECT_EQ(got, c.value) << c.text;
    }
}

TEST(FfeedNumbers, OtherFormsAreLeftToTheInterpreter) {
    // Python's float() reads several of these ("1.", ".5", "1e3", "1_000", " 1", "inf", "１２").
    // They are refused here anyway, so only the narrow form is handled on this side.
    for (std::string_view text : {"", " 1", "1 ", "+-1", "-+1", "--1", "+", "-", "1.", ".5", "1e3", "1_000", "inf",
                                  "nan", "0x10", "1.5.2", "1,5", "１２"}) {
        double real = 0;
        EXPECT_FALSE(read_plain_float(text, real)) << text;
    }
    for (std::string_view text : {"", " 1", "1.5", "1e3", "+-1", "1_000", "1234567890123456789", "１２"}) {
        long long whole = 0;
        EXPECT_FALSE(read_plain_int(text, whole)) << text;
    }
}
