#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

#include "text/cp950.hpp"

using korvane::text::CodingError;
using korvane::text::cp950_to_utf8;
using korvane::text::is_ascii;
using korvane::text::utf8_to_cp950;

namespace {

struct Pair {
    const char* name;
    std::string cp950;
    std::string utf8;
};

TEST(Cp950, RoundTripsAsciiBig5AndItsExtensions) {
    const Pair pairs[] = {
        {"ascii with separators",
         "A\x01"
         "B|C@",
         "A\x01"
         "B|C@"},
        {"big5", "\xa5\x78\xbf\x6e\xb9\x71", "\xe5\x8f\xb0\xe7\xa9\x8d\xe9\x9b\xbb"},  // 台積電
        {"full-width digit", "\xa2\xaf", "\xef\xbc\x90"},                              // ０
        {"code page extension", "\xf9\xd6", "\xe7\xa2\x81"},                           // 碁
        {"empty", "", ""},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(cp950_to_utf8(p.cp950), p.utf8) << p.name;
        EXPECT_EQ(utf8_to_cp950(p.utf8), p.cp950) << p.name;
    }
}

TEST(Cp950, RefusesBytesThatAreNoCharacter) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t position;
    } bad[] = {
        {"lead byte alone at the end", "ab\xa5", 2},
        {"invalid trail byte", "\xa5\x20", 0},
        {"byte 0x80", "x\x80y", 1},
        {"byte 0xff after a character", "\xa5\x78\xff", 2},
    };
    for (const auto& b : bad) {
        try {
            cp950_to_utf8(b.bytes);
            ADD_FAILURE() << b.name << ": no error";
        } catch (const CodingError& e) {
            EXPECT_EQ(e.position(), b.position) << b.name;
        }
    }
}

TEST(Cp950, RefusesCharactersOutsideTheCodePage) {
    EXPECT_THROW(utf8_to_cp950("\xf0\x9f\x98\x80"), CodingError);  // emoji
    EXPECT_THROW(utf8_to_cp950("\xff"), CodingError);              // not UTF-8
}

// Each thread reuses one converter per direction: a failure half-way must not
// leave anything behind for the next text.
TEST(Cp950, AFailedConversionLeavesTheNextOneWhole) {
    for (int round = 0; round < 3; ++round) {
        EXPECT_THROW(cp950_to_utf8("\xa4\xa4\xa5"), CodingError);                  // a character, then a lone lead byte
        EXPECT_EQ(cp950_to_utf8("\xa4\xa4\xa4\xe5"), "\xe4\xb8\xad\xe6\x96\x87");  // 中文
        EXPECT_THROW(utf8_to_cp950("\xe4\xb8\xad\xe4"), CodingError);              // 中, then a cut-off character
        EXPECT_EQ(utf8_to_cp950("\xe4\xb8\xad\xe6\x96\x87"), "\xa4\xa4\xa4\xe5");
    }
}

TEST(Cp950, LongTextGrowsTheOutput) {
    std::string big5;
    std::string utf8;
    for (int i = 0; i < 10000; ++i) {
        big5 += "\xa5\x78";
        utf8 += "\xe5\x8f\xb0";
    }
    EXPECT_EQ(cp950_to_utf8(big5), utf8);
}

// The whole text through iconv at once: the text, or nothing when iconv
// refuses it (the lone bytes 0x80 and 0xff excepted, which iconv passes).
std::optional<std::string> whole_by_iconv(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP950");
    std::string out(bytes.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(bytes.data());
    char* to = out.data();
    std::size_t in_left = bytes.size(), out_left = out.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

// ASCII is copied past the converter: every two-byte code, its trail byte of
// any value, between ASCII and next to another character, converts or fails
// as the whole text does through iconv.
TEST(Cp950, EveryTwoByteCodeReadsAsWithinTheWholeText) {
    for (int lead = 0x81; lead <= 0xfe; ++lead) {
        for (int trail = 0; trail <= 0xff; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            for (const std::string& text : {"a" + code + "b", code + "\xa4\xa4" + code, "x" + code}) {
                const std::optional<std::string> expected = whole_by_iconv(text);
                if (expected) {
                    EXPECT_EQ(cp950_to_utf8(text), *expected) << lead << " " << trail;
                } else {
                    EXPECT_THROW(cp950_to_utf8(text), CodingError) << lead << " " << trail;
                }
            }
        }
    }
}

TEST(Cp950, AFailureNamesItsByteInTheWholeText) {
    try {
        // Split literal: "\xa4def" would be one hex escape.
        cp950_to_utf8(
            "abc\xa4\xa4"
            "def\xa4");
        FAIL() << "a lone lead byte at the end was read";
    } catch (const CodingError& error) {
        EXPECT_EQ(error.position(), 8u);
    }
}

}  // namespace

TEST(Cp950, AsciiCheckFindsAHighByteAnywhere) {
    // Before, within and past the thirty-two- and eight-byte steps and the last eight bytes.
    for (std::size_t length = 0; length < 80; ++length) {
        std::string text(length, 'a');
        EXPECT_TRUE(is_ascii(text)) << length;
        const std::string received = text + "\x80";  // what follows the text is not looked at
        EXPECT_TRUE(is_ascii(std::string_view(received).substr(0, length))) << length;
        for (std::size_t at = 0; at < length; ++at) {
            text[at] = '\x80';
            EXPECT_FALSE(is_ascii(text)) << length << " " << at;
            text[at] = 'a';
        }
    }
}
