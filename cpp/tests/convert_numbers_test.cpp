/*
 * Tests the number readers. parse_number and parse_float are checked over accepted and refused
 * forms, read_whole and read_real over their Refusal codes, and scan_decimal over where a number
 * ends inside longer package text. Both parse functions read empty or blank text as zero and allow
 * whitespace around the number. Values past the range of the result type are refused, never
 * clamped.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "convert/numbers.hpp"

using korvane::convert::parse_float;
using korvane::convert::parse_number;

// One text and its expected value; each becomes its own instance of the parameterised test below.
struct NumberCase {
    std::string text;
    long long expected;
};

class ParseNumberAccepts : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberAccepts, Value) { EXPECT_EQ(parse_number(GetParam().text), GetParam().expected); }

// Leading zeros, a sign, and a fraction made only of zeros ("12.00", "12.") are accepted. Both
// long long limits must read exactly.
INSTANTIATE_TEST_SUITE_P(Forms, ParseNumberAccepts,
                         ::testing::Values(NumberCase{"", 0}, NumberCase{"   ", 0}, NumberCase{"0", 0},
                                           NumberCase{"0003", 3}, NumberCase{"  12 ", 12}, NumberCase{"\t7\r\n", 7},
                                           NumberCase{"+5", 5}, NumberCase{"-42", -42}, NumberCase{"-0", 0},
                                           NumberCase{"12.00", 12}, NumberCase{"12.", 12},
                                           NumberCase{"9223372036854775807", std::numeric_limits<long long>::max()},
                                           NumberCase{"-9223372036854775808", std::numeric_limits<long long>::min()}));

class ParseNumberRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseNumberRefuses, Throws) { EXPECT_THROW(parse_number(GetParam()), std::invalid_argument); }

// Refused: a nonzero fraction, a bare sign, a leading point, exponents, hex, grouping commas,
// inner spaces, a doubled sign, and any value one past either long long limit.
INSTANTIATE_TEST_SUITE_P(Malformed, ParseNumberRefuses,
                         ::testing::Values("abc", "1a", "1 2", "12.5", "1.01", "-", "+", ".5", "1e3", "0x10", "1,000",
                                           "--1", "9223372036854775808", "-9223372036854775809",
                                           "99999999999999999999"));

struct FloatCase {
    std::string text;
    double expected;
};

class ParseFloatAccepts : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ParseFloatAccepts, Value) { EXPECT_DOUBLE_EQ(parse_float(GetParam().text), GetParam().expected); }

// parse_float takes a point at either end and an exponent in either case. "000123.4500" shows that
// leading and trailing zeros do not change the value.
INSTANTIATE_TEST_SUITE_P(Forms, ParseFloatAccepts,
                         ::testing::Values(FloatCase{"", 0.0}, FloatCase{" ", 0.0}, FloatCase{"18000", 18000.0},
                                           FloatCase{" 1118.1 ", 1118.1}, FloatCase{"-12.5", -12.5},
                                           FloatCase{"+0.25", 0.25}, FloatCase{".5", 0.5}, FloatCase{"5.", 5.0},
                                           FloatCase{"1e3", 1000.0}, FloatCase{"2.5E-2", 0.025},
                                           FloatCase{"000123.4500", 123.45}));

class ParseFloatRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseFloatRefuses, Throws) { EXPECT_THROW(parse_float(GetParam()), std::invalid_argument); }

// "1e400" is refused, as "inf" and "nan" are, rather than read as infinity.
INSTANTIATE_TEST_SUITE_P(Malformed, ParseFloatRefuses,
                         ::testing::Values("abc", "1.2.3", ".", "-", "1e", "1e+", "inf", "nan", "NaN", "0x1p3", "1,5",
                                           "1 5", "--1", "1e400", "12a"));

// The short path (up to 15 digits with a point) must round exactly as the
// library reading does, and keep the sign of a negative zero.
TEST(ReadReal, ShortFormsRoundAsTheLibraryDoes) {
    // The expected value comes from std::from_chars on the text without its minus sign, negated
    // afterwards. read_real must match it exactly, since EXPECT_EQ is used here, not a near
    // comparison.
    for (const char* text : {"0.1", "0.3", "17250.5", "1118.1", "-2.675", "123456789.012345", "0.000000000000001",
                             "999999999999999", "00001.10", "5."}) {
        double expected = 0;
        std::string_view view(text);
        bool negative = view.front() == '-';
        if (negative) view.remove_prefix(1);
        std::from_chars(view.data(), view.data() + view.size(), expected);
        if (negative) expected = -expected;
        double got = 1;
        ASSERT_EQ(korvane::convert::read_real(text, got), korvane::convert::Refusal::None) << text;
        EXPECT_EQ(got, expected) << text;
    }
    // Starting at 1 proves the reader wrote a value. "-0" must come back as negative zero, which
    // compares equal to 0, so only signbit can tell.
    double zero = 1;
    ASSERT_EQ(korvane::convert::read_real("-0", zero), korvane::convert::Refusal::None);
    EXPECT_TRUE(std::signbit(zero));
}

// Each fault has its own code. For a whole number these are a fraction, stray characters, and a
// value one past the long long maximum. For a real they are stray characters and an exponent past
// the range of double.
TEST(ReadNumbers, RefusalsNameTheFault) {
    using korvane::convert::Refusal;
    std::int64_t whole = 0;
    double real = 0;
    EXPECT_EQ(korvane::convert::read_whole("12.5", whole), Refusal::NotAWholeNumber);
    EXPECT_EQ(korvane::convert::read_whole("12x", whole), Refusal::NotAnInteger);
    EXPECT_EQ(korvane::convert::read_whole("9223372036854775808", whole), Refusal::IntegerOutOfRange);
    EXPECT_EQ(korvane::convert::read_real("12x", real), Refusal::NotANumber);
    EXPECT_EQ(korvane::convert::read_real("1e999", real), Refusal::NumberOutOfRange);
}

// A price inside a package is read with the bytes after it in view (the
// reader looks at eight at a time): where it stops and what it reads must
// not depend on what follows, nor on how many bytes are left.
TEST(ScanDecimal, StopsAtTheSameByteWhateverFollows) {
    // digits holds the digits with the point taken out and scale counts the digits after the
    // point, so "1234.5678" is 12345678 at scale 4. The sign goes into negative, never into
    // digits.
    struct Case {
        std::string_view number;  // what is read
        std::int64_t digits;
        int scale;
    };
    const Case read[] = {{"17250", 17250, 0},
                         {"1050.5", 10505, 1},
                         {"5000.25", 500025, 2},
                         {"0.5", 5, 1},
                         {".5", 5, 1},
                         {"5.", 5, 0},
                         {"-17.25", 1725, 2},
                         {"1234567", 1234567, 0},
                         {"12345678", 12345678, 0},
                         {"1234.5678", 12345678, 4},
                         {"000123", 123, 0},
                         {"9", 9, 0}};
    // Each tail goes straight after the number. They hold separators, a 0x01 byte, non-ASCII
    // bytes, a second point, and letters, and they vary in length so the eight-byte reads meet
    // every case.
    const std::string_view tails[] = {"",
                                      "@",
                                      "@1@2@3@4@5@6",
                                      "|22TXF@",
                                      "\x01"
                                      "12\xff\xfe",
                                      ".9@",
                                      "a@@@@@@@@"};
    for (const Case& c : read) {
        for (std::string_view tail : tails) {
            // The ".9@" tail is skipped for numbers without a point, since there the point would
            // extend the number ("5" then ".9" is 5.9) rather than end it.
            if (!tail.empty() && tail.front() == '.' && c.number.find('.') == std::string_view::npos) continue;
            const std::string text = std::string(c.number) + std::string(tail);
            korvane::convert::Decimal out;
            const char* stop = korvane::convert::scan_decimal(text.data(), text.data() + text.size(), out);
            // The stop must land exactly after the number, whatever tail follows it.
            ASSERT_EQ(stop, text.data() + c.number.size()) << text;
            EXPECT_EQ(out.digits, c.digits) << text;
            EXPECT_EQ(out.scale, c.scale) << text;
            EXPECT_EQ(out.negative, c.number.front() == '-') << text;
        }
    }
    // Null means refused. The cases are a bare point or sign followed by separators, text that
    // starts with a separator, and sixteen digits in a row.
    for (std::string_view refused : {".@@@@@@@@@", "-@@@@@@@@@", "@1@2@3@4@5", "1234567890123456@@"}) {
        korvane::convert::Decimal out;
        EXPECT_EQ(korvane::convert::scan_decimal(refused.data(), refused.data() + refused.size(), out), nullptr)
            << refused;
    }
}
