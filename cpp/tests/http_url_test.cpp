/*
 * Checks the HTTP helpers against exact expected strings and outcomes. It covers percent and form
 * encoding of query values, escaping of a whole address that keeps its delimiters, and reading a
 * Content-Type's charset. It also covers the nine-digit local time stamp and the requests perform
 * turns away before sending anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "http/client.hpp"
#include "http/envelope_time.hpp"
#include "http/url.hpp"

using namespace korvane::http;

// One input with its expected output from each encoder. The two differ only at a space, which
// percent_encode writes as %20 and form_encode as "+"; a literal "+" is escaped as %2B by both.
struct EncodeCase {
    std::string input, percent, form;
};

class Encoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, Encodes) {
    EXPECT_EQ(percent_encode(GetParam().input), GetParam().percent);
    EXPECT_EQ(form_encode(GetParam().input), GetParam().form);
}

// The cases cover unreserved characters "-._~" kept as they are, the empty string, reserved
// delimiters, and "%" itself (so "%20" becomes "%2520" rather than passing as an escape). They
// also cover multi-byte UTF-8 written byte by byte in uppercase hex, CR LF, and a NUL kept inside
// the string by its explicit length of 3.
INSTANTIATE_TEST_SUITE_P(
    Values, Encoding,
    ::testing::Values(EncodeCase{"TXFG5", "TXFG5", "TXFG5"}, EncodeCase{"a-b.c_d~e", "a-b.c_d~e", "a-b.c_d~e"},
                      EncodeCase{"", "", ""}, EncodeCase{"NQ&actno=999", "NQ%26actno%3D999", "NQ%26actno%3D999"},
                      EncodeCase{"a b+c", "a%20b%2Bc", "a+b%2Bc"},
                      EncodeCase{"x/y?z#w", "x%2Fy%3Fz%23w", "x%2Fy%3Fz%23w"}, EncodeCase{"100%", "100%25", "100%25"},
                      EncodeCase{"臺", "%E8%87%BA", "%E8%87%BA"}, EncodeCase{"\r\n", "%0D%0A", "%0D%0A"},
                      EncodeCase{"%20", "%2520", "%2520"}, EncodeCase{std::string("a\0b", 3), "a%00b", "a%00b"},
                      EncodeCase{"{\"k\": \"v\"}", "%7B%22k%22%3A%20%22v%22%7D", "%7B%22k%22%3A+%22v%22%7D"}));

// A value of 2^20 - 1 letters followed by "& " must come back whole, with only the last two
// characters escaped.
TEST(Encoding, LongValueEncodesWhole) {
    std::string value((1 << 20) - 1, 'a');
    value += "& ";
    EXPECT_EQ(percent_encode(value), std::string((1 << 20) - 1, 'a') + "%26%20");
}

TEST(Address, KeepsItsStructureAndEscapesOnlyWhatCannotBeSent) {
    // An address keeps ":", "/", "?", "&", "=", "#" and an existing "%20" as they are. Only
    // spaces, CR LF and non-ASCII bytes are escaped, so injected CR LF stays inside the path
    // instead of starting a header line.
    EXPECT_EQ(encode_unsafe_characters("http://h:1/p?a=1&b=%20#f"), "http://h:1/p?a=1&b=%20#f");
    EXPECT_EQ(encode_unsafe_characters("http://h/K54M?kind_id=T X"), "http://h/K54M?kind_id=T%20X");
    EXPECT_EQ(encode_unsafe_characters("http://h/a\r\nX: y"), "http://h/a%0D%0AX:%20y");
    EXPECT_EQ(encode_unsafe_characters("http://h/臺"), "http://h/%E8%87%BA");
}

TEST(Charset, ReadFromContentType) {
    // The parameter name matches in any case and surrounding quotes are stripped. A header without
    // a charset, or an empty one, gives "".
    EXPECT_EQ(declared_charset("text/html; charset=Big5"), "Big5");
    EXPECT_EQ(declared_charset("application/json;Charset=\"utf-8\""), "utf-8");
    EXPECT_EQ(declared_charset("application/json"), "");
    EXPECT_EQ(declared_charset(""), "");
}

TEST(EnvelopeTime, NineDigitsOfLocalTimeWithMillisecondsCut) {
    // tm_year and tm_mon count from 1900 and from January. tm_isdst of -1 lets mktime decide
    // daylight saving, so base is 09:05:07 local time.
    std::tm local{};
    local.tm_year = 125;
    local.tm_mon = 6;
    local.tm_mday = 1;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&local));
    // Microseconds are cut, not rounded: 123999 gives "123" and 999999 gives "999", never carrying
    // into the next second.
    EXPECT_EQ(envelope_time(base + std::chrono::microseconds(123999)), "090507123");
    EXPECT_EQ(envelope_time(base), "090507000");
    EXPECT_EQ(envelope_time(base + std::chrono::microseconds(999999)), "090507999");
}

TEST(Perform, RefusesWhatItMustNotSend) {
    // The last field is the timeout, and 0 fails the request before any connection is tried.
    Request bad_timeout{"GET", "http://127.0.0.1:1/", {}, "", "", 0};
    EXPECT_EQ(perform(bad_timeout).outcome, Outcome::Failed);
    Request injected{"GET", "http://127.0.0.1:1/", {{"X-API-KEY", "a\r\nX-Other: b"}}, "", "", 1};
    const Response refused = perform(injected);
    EXPECT_EQ(refused.outcome, Outcome::Failed);
    EXPECT_EQ(refused.error.find("X-Other"), std::string::npos);  // the value never shows in the text
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1:1/x", "//127.0.0.1:1/"}) {
        Request other{"GET", address, {}, "", "", 1};
        const Response refused_address = perform(other);
        EXPECT_EQ(refused_address.outcome, Outcome::Failed) << address;
        EXPECT_NE(refused_address.error.find("http://"), std::string::npos) << address;
        EXPECT_TRUE(refused_address.body.empty());
    }
}
