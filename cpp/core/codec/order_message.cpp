#include "codec/order_message.hpp"

#include <algorithm>
#include <charconv>

#include "frames/layout.hpp"

namespace korvane::codec {

void throw_separator_error(std::size_t field) {
    throw FieldSeparatorError("order field " + std::string(kMessageFields[field].name) +
                              " holds the field separator byte 0x01");
}

std::string order_body(std::span<const std::string_view, kMessageFieldCount> texts) {
    const char separator = frames::kSplitCode.front();
    std::size_t size = kMessageFieldCount;
    for (std::string_view text : texts) size += text.size();
    std::string body;
    body.reserve(size);
    for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
        if (texts[i].find(separator) != std::string_view::npos) throw_separator_error(i);
        body.append(texts[i]);
        body.push_back(separator);
    }
    return body;
}

std::string signing_text(std::span<const std::string_view, kMessageFieldCount> texts) {
    std::string text;
    for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
        if (!kMessageFields[i].signed_) continue;
        text.append(texts[i]);
        text.push_back(' ');
    }
    return text;
}

SerialDigits::SerialDigits(std::uint64_t serial) {
    constexpr std::size_t kLeast = 4;
    std::array<char, 24> plain;
    const std::size_t size =
        static_cast<std::size_t>(std::to_chars(plain.begin(), plain.end(), serial).ptr - plain.data());
    const std::size_t padding = size < kLeast ? kLeast - size : 0;
    std::fill_n(digits_.begin(), padding, '0');
    std::copy_n(plain.begin(), size, digits_.begin() + padding);
    size_ = padding + size;
}

std::string sequence_number(std::string_view prefix, std::uint64_t serial) {
    return std::string(prefix).append(SerialDigits(serial).text());
}

}  // namespace korvane::codec
