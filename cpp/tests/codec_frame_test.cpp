#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/field_index.hpp"
#include "codec/order_frame.hpp"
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

}  // namespace

// Written in place, the frame and its logged form are exactly what the frame builder makes.
class CodecFrame : public testing::TestWithParam<std::string_view> {};

TEST_P(CodecFrame, WritesWhatTheFrameBuilderMakes) {
    const auto texts = texts_with_note(GetParam());
    const OrderFrame frame("008", "ABCDE0001", texts);
    const service::Message expected = service::msg("008", "ABCDE0001", order_body(texts));
    std::string written(frame.frame_size(), '\0');
    frame.write_frame(written.data());
    EXPECT_EQ(written, expected.frame);
    std::string logged = frame.logged();
    if (frame.plain()) {
        logged.assign(frame.plain_logged_size(), '\0');
        frame.write_logged(logged.data());
    }
    EXPECT_EQ(logged, expected.logged);
}

INSTANTIATE_TEST_SUITE_P(Notes, CodecFrame,
                         testing::Values("", "plain note", "備註", "tab\there", "del\x7f", "\xff not UTF-8"));

TEST(CodecFrameChecks, RefusesASeparatorBeforeTheHeaderFields) {
    EXPECT_THROW(OrderFrame("", "ABCDE0001", texts_with_note("a\x01" "b")), FieldSeparatorError);
    EXPECT_THROW(OrderFrame("", "ABCDE0001", texts_with_note("note")), korvane::frames::FieldError);
    EXPECT_THROW(OrderFrame("008", "ABCDE0001ABCDE0001", texts_with_note("note")), korvane::frames::FieldError);
}
