/*
 * Tests the order message codec on a message whose numeric fields hold "0" and whose other fields
 * hold their text defaults. The body is every field text, each closed by the 0x01 separator. The
 * signing text is a separate form that leaves out the oridata and signdata fields. A field that
 * holds the separator is refused with an error naming it, and sequence numbers join a prefix to a
 * serial.
 */
#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/field_index.hpp"
#include "codec/order_message.hpp"

using namespace korvane::codec;

namespace {

// Tests change only the field they look at, found by name through field_index, so the other fields
// keep these defaults.
std::array<std::string_view, kMessageFieldCount> default_texts() {
    std::array<std::string_view, kMessageFieldCount> texts{};
    for (std::size_t i = 0; i < kMessageFieldCount; ++i)
        texts[i] = kMessageFields[i].numeric_default ? "0" : kMessageFields[i].text_default;
    return texts;
}

}  // namespace

TEST(CodecMessage, DefaultMessageBodyAndSigningText) {
    const auto texts = default_texts();
    std::string expected;
    for (std::string_view text : texts) expected += std::string(text) + '\x01';
    const std::string body = order_body(texts);
    EXPECT_EQ(body, expected);
    // These sizes pin the default layout: the body counts one separator per field, and the signing
    // text is two bytes shorter and ends with a space.
    EXPECT_EQ(body.size(), 38u);
    const std::string signing = signing_text(texts);
    EXPECT_EQ(signing.size(), 36u);
    EXPECT_EQ(signing.back(), ' ');
}

TEST(CodecMessage, SigningTextLeavesOutTheSignatureFields) {
    auto texts = default_texts();
    texts[field_index(kMessageFields, "oridata")] = "signed text";
    texts[field_index(kMessageFields, "signdata")] = "c2lnbg==";
    texts[field_index(kMessageFields, "note")] = "備註";
    const std::string signing = signing_text(texts);
    EXPECT_EQ(signing.find("signed"), std::string::npos);
    EXPECT_EQ(signing.find("c2lnbg=="), std::string::npos);
    // The note shows up framed by spaces in the signing text, while the body keeps oridata,
    // signdata and note next to each other, each closed by the separator.
    EXPECT_NE(signing.find(" 備註 "), std::string::npos);
    const std::string body = order_body(texts);
    EXPECT_NE(body.find("\x01signed text\x01"
                        "c2lnbg==\x01"
                        "備註\x01"),
              std::string::npos);
}

TEST(CodecMessage, SeparatorInsideAFieldIsRefusedByName) {
    auto texts = default_texts();
    texts[field_index(kMessageFields, "note")] =
        "a\x01"
        "b";
    // The refusal must be a FieldSeparatorError whose message names the field. Reaching FAIL means
    // order_body returned normally.
    try {
        order_body(texts);
        FAIL() << "a field holding the separator was accepted";
    } catch (const FieldSeparatorError& error) {
        EXPECT_NE(std::string(error.what()).find("note"), std::string::npos);
    }
}

TEST(CodecMessage, SequenceNumbers) {
    struct Case {
        std::string_view prefix;
        std::uint64_t serial;
        std::string_view expected;
    };
    // Serials below 10000 are padded to four digits; larger ones are written in full after the
    // prefix and never cut short.
    const Case cases[] = {
        {"", 1, "0001"},
        {"", 2, "0002"},
        {"ABCDE", 3, "ABCDE0003"},
        {"ABCDE", 9999, "ABCDE9999"},
        {"ABCDE", 10000, "ABCDE10000"},
        {"ABCDE", 1234567, "ABCDE1234567"},
    };
    for (const Case& c : cases) EXPECT_EQ(sequence_number(c.prefix, c.serial), c.expected) << c.serial;
}
