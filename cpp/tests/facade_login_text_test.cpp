#include <gtest/gtest.h>

#include <string>

#include "facade/login_text.hpp"

using namespace korvane::facade;

struct IpCase {
    const char* url;
    const char* ip;
};

class LoginIp : public ::testing::TestWithParam<IpCase> {};

TEST_P(LoginIp, TakesThePieceAfterTheFirstDoubleSlash) { EXPECT_EQ(login_ip(GetParam().url), GetParam().ip); }

INSTANTIATE_TEST_SUITE_P(Urls, LoginIp,
                         ::testing::Values(IpCase{"https://broker.example:8443", "broker.example:8443"},
                                           IpCase{"https://", ""}, IpCase{"http://a.b/c//d", "a.b/c"},
                                           IpCase{"http://h/path", "h/path"}, IpCase{"no-scheme", ""}));

struct QuoteCase {
    std::string text;
    const char* quoted;
};

class QuoteValue : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteValue, KeepsOnlyTheSafeSet) { EXPECT_EQ(quote_value(GetParam().text), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(Texts, QuoteValue,
                         ::testing::Values(QuoteCase{"AZaz09_.-~/", "AZaz09_.-~/"}, QuoteCase{"a+b=", "a%2Bb%3D"},
                                           QuoteCase{"a b&c?", "a%20b%26c%3F"}, QuoteCase{"\xE7\xA2\x81", "%E7%A2%81"},
                                           QuoteCase{std::string("\0\xff", 2), "%00%FF"}, QuoteCase{"", ""}));
