#include <gtest/gtest.h>

#include "crypto/base64.hpp"

using korvane::crypto::base64_decode_lenient;
using korvane::crypto::base64_encode;
using korvane::crypto::Base64Error;

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << bytes;
    EXPECT_EQ(base64_encode(std::string(200, 'a')).find('\n'), std::string::npos);
}

TEST(Base64, LenientDecodingSkipsForeignCharactersAndStopsAtTheFill) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v", "foo"},
        {"Zm9v\nYg==", "foob"},
        {" Z m 9 v \r\n", "foo"},
        {"Zg==garbage after the fill", "f"},
        {"Zm8=Zm9v", "fo"},
        {"Zm9v*Yg=\t=", "foob"},
        {"", ""},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode_lenient(text), bytes) << text;
}

TEST(Base64, IncompleteLastGroupIsRefused) {
    for (const char* text : {"QUJ", "Q", "Zm9vY", "Zm9vYg=", "Zg="}) {
        EXPECT_THROW(base64_decode_lenient(text), Base64Error) << text;
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t cut = 0; cut < 4; ++cut) {
        std::string bytes = all.substr(cut);
        EXPECT_EQ(base64_decode_lenient(base64_encode(bytes)), bytes);
    }
}

TEST(Base64, LongInputRoundTrips) {
    std::string bytes;
    for (int i = 0; i < (3 << 20) + 4; ++i) bytes += static_cast<char>(i * 7);
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode_lenient(text), bytes);
}
