/*
 * Tests how a frame is put together: a fixed header of kHeaderLength bytes, then the body, with
 * check_header judging a received header. It also tests the quote, equity and service builders
 * that join request fields with \x01 and refuse values that would forge or lose a field. header_of
 * and body_of split a frame at the header length.
 */
#include <gtest/gtest.h>

#include <string>

#include "frames/builders.hpp"
#include "frames/header.hpp"

namespace frames = korvane::frames;

namespace {

std::string header_of(const std::string& frame) { return frame.substr(0, frames::kHeaderLength); }
std::string body_of(const std::string& frame) { return frame.substr(frames::kHeaderLength); }

// The sequence is padded with spaces to sixteen bytes, the encode byte is "0", and the return code
// is four spaces. The body length is big-endian: 300 = 1 * 256 + 44, so the last two length bytes
// are 1 and 44.
TEST(FrameHeader, AssemblesPaddedFieldsAndBigEndianLength) {
    const std::string body(300, 'b');
    const std::string frame = frames::assemble({.head = "VP", .seq = "ABCDE0001", .function = "OR1"}, body);
    ASSERT_EQ(frame.size(), frames::kHeaderLength + body.size());
    EXPECT_EQ(frame.substr(0, 2), "VP");
    EXPECT_EQ(frame.substr(frames::kSeqOffset, frames::kSeqLength), "ABCDE0001       ");
    EXPECT_EQ(frame.substr(frames::kEncodeOffset, 1), "0");
    EXPECT_EQ(frame.substr(frames::kFunctionOffset, 3), "OR1");
    EXPECT_EQ(frame.substr(frames::kReturnCodeOffset, 4), "    ");
    EXPECT_EQ(frames::body_length(frame.data()), 300u);
    EXPECT_EQ(static_cast<unsigned char>(frame[frames::kLengthOffset + 2]), 1);
    EXPECT_EQ(static_cast<unsigned char>(frame[frames::kLengthOffset + 3]), 44);
}

struct CheckCase {
    const char* name;
    std::string header;
    frames::HeaderCheck expected;
};

// Takes a well-formed empty-body header from assemble and overwrites its head and its four length
// bytes, most significant first. This feeds check_header lengths that assemble would never write;
// for example, 300 becomes 0, 0, 1, 44.
std::string raw_header(std::string head, std::uint32_t length) {
    std::string h = frames::assemble({.head = "QR"}, "");
    h.replace(0, 2, head);
    h[frames::kLengthOffset] = static_cast<char>(length >> 24);
    h[frames::kLengthOffset + 1] = static_cast<char>(length >> 16);
    h[frames::kLengthOffset + 2] = static_cast<char>(length >> 8);
    h[frames::kLengthOffset + 3] = static_cast<char>(length);
    return h;
}

// kMaxBodyLength itself is accepted and one more is refused. The text line starts with two
// capitals, so its head passes, and only the length read from its text bytes refuses it.
TEST(FrameHeader, CheckRefusesGarbageHeadsAndOversizedBodies) {
    const CheckCase cases[] = {
        {"good", raw_header("QR", 10), frames::HeaderCheck::Ok},
        {"at the cap", raw_header("QR", frames::kMaxBodyLength), frames::HeaderCheck::Ok},
        {"over the cap", raw_header("QR", frames::kMaxBodyLength + 1), frames::HeaderCheck::TooLong},
        {"largest length", raw_header("QR", 0xffffffffu), frames::HeaderCheck::TooLong},
        {"lower case head", raw_header("qr", 1), frames::HeaderCheck::BadHead},
        {"binary head", raw_header(std::string("\0R", 2), 1), frames::HeaderCheck::BadHead},
        {"text line, caught by its length", std::string("GET / HTTP/1.1\r\nHost: ab\r\n\r\n.."),
         frames::HeaderCheck::TooLong},
    };
    for (const CheckCase& c : cases) {
        // Each case must be exactly one header long, because check_header reads from the pointer
        // alone.
        ASSERT_EQ(c.header.size(), frames::kHeaderLength) << c.name;
        EXPECT_EQ(frames::check_header(c.header.data()), c.expected) << c.name;
    }
}

// kQuery gives the head "QQ" and data gives the function "DAT", while xdata gives "XDT". Quote
// bodies end at their last field, with no frame tail.
TEST(FrameBuilders, RequestBodiesJoinFieldsWithTheSplitCode) {
    const std::string f = frames::quote::data("u", frames::head::kQuery, "21", "1", "TXFF5");
    EXPECT_EQ(header_of(f).substr(0, 2), "QQ");
    EXPECT_EQ(header_of(f).substr(frames::kFunctionOffset, 3), "DAT");
    EXPECT_EQ(body_of(f),
              "u\x01"
              "21\x01"
              "1\x01"
              "TXFF5");
    const std::string x = frames::quote::xdata("u", frames::head::kRegItem, "X020", "1", "TXFXF5");
    EXPECT_EQ(header_of(x).substr(frames::kFunctionOffset, 3), "XDT");
}

// The UTF-8 character is turned into its two code page 950 bytes, A5 78, and stock bodies, unlike
// quote bodies, end with kFrameTail.
TEST(FrameBuilders, StockBodiesAreCodePage950WithTail) {
    const std::string f = frames::equity::data("u", frames::head::kStockQuery, "1", "\xe5\x8f\xb0");  // 台
    EXPECT_EQ(body_of(f), std::string("u\x01"
                                      "1\x01"
                                      "\xa5\x78") +
                              frames::kFrameTail);
}

// The frame carries the body bytes unchanged, plus the tail. The logged form writes control bytes
// and bytes that are not UTF-8 as \xNN, but keeps whole UTF-8 characters, so a cut-short sequence
// is escaped byte by byte.
TEST(FrameBuilders, OrderMessageKeepsBodyAndEscapesItsLoggedForm) {
    const std::string body("a\x01\xff\x01", 4);
    const frames::service::Message m = frames::service::msg("OR1", "ABCDE0000012345", body);
    EXPECT_EQ(body_of(m.frame), body + frames::kFrameTail);
    EXPECT_EQ(m.logged, "a\\x01\\xff\\x01");
    EXPECT_EQ(frames::printable("\xe5\x8f\xb0\x7f"), "\xe5\x8f\xb0\\x7f");
    EXPECT_EQ(frames::printable("\xe5\x8f"), "\\xe5\\x8f");  // cut short: not UTF-8
}

// A '|' or '@' inside a value, a head the request does not take, and a character with no code page
// 950 form all throw FieldError. The service sequence takes up to sixteen characters, seventeen
// throw, and a tab or an empty function also throws.
TEST(FrameBuilders, RefuseValuesThatWouldForgeOrLoseFields) {
    EXPECT_THROW(frames::quote::connecting("a|b"), frames::FieldError);
    EXPECT_THROW(frames::quote::alive("a@b"), frames::FieldError);
    EXPECT_THROW(frames::quote::data("u", "QR", "21", "1", "TXFF5"), frames::FieldError);
    EXPECT_THROW(frames::quote::overseasrecs("u", "QQ", "PT", "CME", "ES", "202512", "", "0"), frames::FieldError);
    EXPECT_THROW(frames::equity::data("u", "SQ", "1", "\xf0\x9f\x98\x80"), frames::FieldError);
    EXPECT_THROW(frames::service::msg("OR1", std::string(17, '1'), ""), frames::FieldError);
    EXPECT_THROW(frames::service::msg("OR", "1\t", ""), frames::FieldError);
    EXPECT_THROW(frames::service::msg("", "1", ""), frames::FieldError);
    EXPECT_NO_THROW(frames::service::msg("SU1", std::string(16, '9'), ""));
}

}  // namespace
