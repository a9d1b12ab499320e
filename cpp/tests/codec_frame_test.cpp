#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "codec/field_index.hpp"
#include "codec/order_message.hpp"
#include "frames/builders.hpp"

using namespace korvane::codec;
namespace service = korvane::frames::service;

namespace {

std::array<std::string_view, kMessageFieldCount> texts_with_note(std::string_view note) {
    std::array<std::string_view, kMessageFieldCount> texts{};
    for (std::size_t i = 0; i < kMessageFieldCount; ++i)
        texts[i] = kMessageFields[i].numeric_default ? "17500" : kMessageFields[i].text_default;
    texts[field_index(kMessageFields, "note")] = note;
    return texts;
}

// The frame and the logged form as order_send makes them.
std::pair<std::string, std::string> written(const OrderFrame& frame) {
    std::string bytes(frame.frame_size(), '\0'), logged(frame.plain_logged_size(), '\0');
    if (!frame.write(bytes.data(), logged.data())) logged = frame.logged();
    return {bytes, logged};
}

}  // namespace

// Written in place, the frame and its logged form are exactly what the frame builder makes.
class CodecFrame : public testing::TestWithParam<std::string_view> {};

TEST_P(CodecFrame, WritesWhatTheFrameBuilderMakes) {
    const auto texts = texts_with_note(GetParam());
    const OrderFrame frame("008", "ABCDE0001", texts);
    const service::Message expected = service::msg("008", "ABCDE0001", order_body(texts));
    const auto [bytes, logged] = written(frame);
    EXPECT_EQ(bytes, expected.frame);
    EXPECT_EQ(logged, expected.logged);
}

INSTANTIATE_TEST_SUITE_P(Notes, CodecFrame,
                         testing::Values("", "plain note", "備註", "tab\there", "del\x7f", "\xff not UTF-8"));

TEST(CodecFrameChecks, RefusesASeparatorBeforeTheHeaderFields) {
    EXPECT_THROW(OrderFrame("", "ABCDE0001",
                            texts_with_note("a\x01"
                                            "b")),
                 FieldSeparatorError);
    EXPECT_THROW(OrderFrame("", "ABCDE0001", texts_with_note("note")), korvane::frames::FieldError);
    EXPECT_THROW(OrderFrame("008", "ABCDE0001ABCDE0001", texts_with_note("note")), korvane::frames::FieldError);
}

// The logged form is checked several bytes at a time: a byte at each edge of
// the printable range, or a separator, at every place of texts of every
// length up to a few words, in a field inside the body and in its last, is
// found as the frame builder finds it.
TEST(CodecFrameLogged, FindsEveryByteOutsideTheRangeWherever) {
    for (const std::size_t field : {field_index(kMessageFields, "note"), field_index(kMessageFields, "loginid")}) {
        for (const char odd : {'\x00', '\x01', '\x1f', ' ', '~', '\x7f', '\x80', '\xff'}) {
            for (std::size_t size = 1; size <= 25; ++size) {
                for (std::size_t at = 0; at < size; ++at) {
                    std::string text(size, 'a');
                    text[at] = odd;
                    auto texts = texts_with_note("");
                    texts[field] = text;
                    const OrderFrame frame("008", "ABCDE0001", texts);
                    const auto where = testing::Message()
                                       << kMessageFields[field].name << ": byte "
                                       << int(static_cast<unsigned char>(odd)) << " at " << at << " of " << size;
                    if (odd == '\x01') {
                        ASSERT_THROW(written(frame), FieldSeparatorError) << where;
                        continue;
                    }
                    std::string bytes(frame.frame_size(), '\0'), logged(frame.plain_logged_size(), '\0');
                    ASSERT_EQ(frame.write(bytes.data(), logged.data()), odd >= ' ' && odd <= '~') << where;
                    ASSERT_EQ(written(frame).second, service::msg("008", "ABCDE0001", order_body(texts)).logged)
                        << where;
                }
            }
        }
    }
}
