/*
 * Tests the feed-side reading of a frame: open_frame checks the length and the body's UTF-8 and
 * takes the role from the head. cut_package splits a package into its code, its detail and its
 * kind, kind_of_code maps each incoming code to a kind, and PushPackages walks a push body split
 * at '|'. Several cases test valid_utf8's ASCII steps and last-bytes check at every offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "homefeed/packages.hpp"
#include "frames/layout.hpp"

using namespace korvane::homefeed;

namespace {

// The header is spaces except for the head, so these frames have every other header field blank.
std::string frame_of(std::string_view head, std::string_view body) {
    std::string header(korvane::frames::kHeaderLength, ' ');
    header.replace(0, head.size(), head);
    return header + std::string(body);
}

// Collects packages until next reports none is left.
std::vector<std::string> packages_of(std::string_view body) {
    std::vector<std::string> out;
    PushPackages packages(body);
    for (std::string_view package; packages.next(package);) out.emplace_back(package);
    return out;
}

}  // namespace

// "QQ" opens as an answer, "QR" opens as a push, and any other head opens as Other. The body is
// everything after the header.
TEST(FeedFrame, RoleFollowsTheHead) {
    struct Case {
        std::string_view head;
        FrameRole role;
    };
    for (const Case& c : {Case{"QQ", FrameRole::Answer}, Case{"QR", FrameRole::Push}, Case{"FR", FrameRole::Other},
                          Case{"AL", FrameRole::Other}}) {
        Frame frame;
        std::string error;
        ASSERT_TRUE(open_frame(frame_of(c.head, "x|21a"), frame, error)) << c.head;
        EXPECT_EQ(frame.role, c.role) << c.head;
        EXPECT_EQ(frame.body, "x|21a");
    }
}

// A frame one byte shorter than the header is refused with an error mentioning "shorter". A bad
// body is refused whatever the head.
TEST(FeedFrame, RefusesShortFramesAndBodiesThatAreNotUtf8) {
    struct Case {
        std::string frame;
        std::string_view reason;
    };
    const std::vector<Case> cases{
        {std::string(korvane::frames::kHeaderLength - 1, ' '), "shorter"},
        {frame_of("QR", "\xff"), "UTF-8"},
        // Another head is refused the same way: the body is checked first.
        {frame_of("ZZ", "\xc3\x28"), "UTF-8"},
    };
    for (const Case& c : cases) {
        Frame frame;
        std::string error;
        EXPECT_FALSE(open_frame(c.frame, frame, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Besides the standard invalid forms (overlong, surrogate, above U+10FFFF, lone continuation byte,
// cut short), the long ASCII runs place the bad or good character at and after sixty-four-byte
// boundaries. This checks that the step through ASCII hands over to the character check at the
// right byte.
TEST(FeedFrame, Utf8CheckMatchesAStrictDecoder) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases{
        {"", true},
        {"TXFA4@17250.5@ascii only, longer than eight bytes", true},
        {"\xe5\x8f\xb0\xe6\x8c\x87", true},          // two CJK characters
        {"\xf0\x9f\x98\x80", true},                  // four-byte form
        {"\xc0\xaf", false},                         // overlong "/"
        {"\xe0\x80\xaf", false},                     // overlong, three bytes
        {"\xed\xa0\x80", false},                     // surrogate
        {"\xf4\x90\x80\x80", false},                 // past U+10FFFF
        {std::string(40, 'a') + "\xe5\x8f", false},  // cut short after a run of ASCII
        {std::string(20, 'a') + "\xe5\x8f\xb0" + std::string(20, 'b') + "\xc3\xa9", true},
        {std::string(17, 'a') + "\xed\xa0\x80" + std::string(20, 'b'), false},
        {"\x80", false},  // lone continuation byte
        // past the sixty-four-byte steps through ASCII
        {std::string(64, 'a') + "\xe5\x8f\xb0" + std::string(130, 'b') + "\xc3\xa9" + std::string(64, 'c'), true},
        {std::string(100, 'a') + "\xed\xa0\x80" + std::string(70, 'b'), false},
        {std::string(70, 'a') + "\xe5\x8f", false},
        {std::string(127, 'a') + "\xff", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
}

// A body is a view into the received bytes: the check must stop at its end,
// whatever byte follows there (here the lead of a character cut short).
TEST(FeedFrame, Utf8CheckReadsNothingPastTheBody) {
    // The lengths sit on and around the sixteen- and sixty-four-byte steps. The byte just past the
    // view is a lead byte with no continuation, so any read past the end would turn true into
    // false.
    for (std::size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 80, 127, 128, 192, 200}) {
        std::string received(length, 'a');
        received += "\xe5";
        EXPECT_TRUE(valid_utf8(std::string_view(received).substr(0, length))) << length;
    }
}

// The last bytes of a body shorter than a sixteen-byte step are checked at
// once: a character there, whole or cut, ends the check as a decoder would.
TEST(FeedFrame, Utf8CheckOfTheLastBytesFindsEveryCharacter) {
    struct Case {
        std::string_view character;
        bool valid;
    };
    // Each character is placed at every position within the last twenty bytes, for body lengths up
    // to 99. For example, a length of 17 with "\xe5\x8f\xb0" at 14 fills bytes 14 to 16, ending
    // the body.
    const Case cases[] = {{"\xc3\xa9", true}, {"\xe5\x8f\xb0", true}, {"\xf0\x9f\x98\x80", true},
                          {"\x80", false},    {"\xe5\x8f", false},    {"\xed\xa0\x80", false}};
    for (const Case& c : cases) {
        for (std::size_t length = c.character.size(); length < 100; ++length) {
            for (std::size_t at = length >= 20 ? length - 20 : 0; at + c.character.size() <= length; ++at) {
                std::string body(length, 'a');
                body.replace(at, c.character.size(), c.character);
                EXPECT_EQ(valid_utf8(body), c.valid) << length << " " << at;
            }
        }
    }
}

// A code is two characters, or four when the first is a capital X, and the detail is the rest. A
// package too short for its code gives what it has and an empty detail. end is set only when the
// detail is exactly "END", so "ENDX" is not an end.
TEST(FeedFrame, CutsKindCodeAndDetail) {
    struct Case {
        std::string_view package;
        std::string_view code;
        std::string_view detail;
        std::optional<Kind> kind;
        bool end;
    };
    const std::vector<Case> cases{
        {"21TXFA4@1", "21", "TXFA4@1", Kind::Trade, false},
        {"X020TXFX4@1", "X020", "TXFX4@1", Kind::Trade, false},
        {"51END", "51", "END", Kind::Trade, true},
        {"x020abc", "x0", "20abc", std::nullopt, false},  // only a capital X opens a long code
        {"X010a", "X010", "a", std::nullopt, false},
        {"20a", "20", "a", std::nullopt, false},  // a request kind, not an incoming code
        {"2", "2", "", std::nullopt, false},
        {"X02", "X02", "", std::nullopt, false},
        {"15TAIEX", "15", "TAIEX", Kind::Index, false},
        {"X060END", "X060", "END", Kind::Index, true},
        {"33ENDX", "33", "ENDX", Kind::Settle, false},
        {"22", "22", "", Kind::BidOffer, false},
    };
    for (const Case& c : cases) {
        Package p = cut_package(c.package);
        EXPECT_EQ(p.code, c.code) << c.package;
        EXPECT_EQ(p.detail, c.detail) << c.package;
        EXPECT_EQ(p.kind, c.kind) << c.package;
        EXPECT_EQ(p.end, c.end) << c.package;
    }
}

// Each 2x code and its 5x partner select the same kind, and some kinds also have an X0 code.
// Request kinds such as "20", and codes not listed, select none.
TEST(FeedFrame, EveryIncomingCodeSelectsOneKind) {
    struct Case {
        std::string_view code;
        Kind kind;
    };
    const std::vector<Case> cases{
        {"21", Kind::Trade},      {"51", Kind::Trade},          {"X020", Kind::Trade},        {"25", Kind::HighLow},
        {"55", Kind::HighLow},    {"X021", Kind::HighLow},      {"27", Kind::BeforeTrade},    {"57", Kind::BeforeTrade},
        {"26", Kind::Open},       {"56", Kind::Open},           {"22", Kind::BidOffer},       {"52", Kind::BidOffer},
        {"X080", Kind::BidOffer}, {"28", Kind::BeforeBidOffer}, {"58", Kind::BeforeBidOffer}, {"15", Kind::Index},
        {"X060", Kind::Index},    {"33", Kind::Settle},         {"63", Kind::Settle},
    };
    for (const Case& c : cases) EXPECT_EQ(kind_of_code(c.code), c.kind) << c.code;
    for (std::string_view code : {"", "20", "23", "60", "72", "80", "82", "X010", "X022"})
        EXPECT_EQ(kind_of_code(code), std::nullopt) << code;
}

// The piece before the first '|' is dropped, so a body with no '|' has no packages. Empty pieces
// after it are kept.
TEST(FeedFrame, PushPackagesSkipTheLeadingPiece) {
    struct Case {
        std::string_view body;
        std::vector<std::string> packages;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"no bar at all", {}},
        {"lead|21a", {"21a"}},
        {"lead|21a|22b|22END", {"21a", "22b", "22END"}},
        {"|21a", {"21a"}},
        {"lead|21a||", {"21a", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(packages_of(c.body), c.packages) << c.body;
}
