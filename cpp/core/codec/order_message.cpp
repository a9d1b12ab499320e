#include "codec/order_message.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>

#include "frames/builders.hpp"
#include "frames/header.hpp"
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

// ---------------------------------------------------------------- the frame

namespace {

constexpr char kSeparator = frames::kSplitCode.front();
// How the logged form shows a separator.
constexpr std::string_view kLoggedSeparator = "\\x01";

// A text of sizeof(Word) to 2 * sizeof(Word) bytes as two words that may overlap, to both places.
template <class Word>
void copy_two_words(char* out, char* also, const char* in, std::size_t size) {
    Word head, tail;
    std::memcpy(&head, in, sizeof(Word));
    std::memcpy(&tail, in + size - sizeof(Word), sizeof(Word));
    std::memcpy(out, &head, sizeof(Word));
    std::memcpy(out + size - sizeof(Word), &tail, sizeof(Word));
    std::memcpy(also, &head, sizeof(Word));
    std::memcpy(also + size - sizeof(Word), &tail, sizeof(Word));
}

// Copies a text to both places, the few bytes most fields hold without a call.
void put_twice(char* out, char* also, std::string_view text) {
    const std::size_t size = text.size();
    if (size > 16) {
        std::memcpy(out, text.data(), size);
        std::memcpy(also, text.data(), size);
    } else if (size >= 8) {
        copy_two_words<std::uint64_t>(out, also, text.data(), size);
    } else if (size >= 4) {
        copy_two_words<std::uint32_t>(out, also, text.data(), size);
    } else {
        for (std::size_t i = 0; i < size; ++i) out[i] = also[i] = text[i];
    }
}

// The logged form shows bytes 0x20 to 0x7e as they are and escapes any other;
// written as if it were plain, it is checked a word at a time, each byte's
// top bit marking a byte outside the range (no carry crosses a byte).
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
constexpr std::uint64_t kLowBits = 0x7f * kEveryByte;
constexpr std::uint64_t kTopBits = 0x80 * kEveryByte;

constexpr std::uint64_t unprintable(std::uint64_t word) {
    const std::uint64_t low = word & kLowBits;
    return (word | ~(low + (0x80 - 0x20) * kEveryByte) | (low + (0x80 - 0x7f) * kEveryByte)) & kTopBits;
}

std::uint64_t word_at(const char* in) {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof(word));
    return word;
}

// A text of at least one word: its last word may overlap the one before.
bool printable(const char* text, std::size_t size) {
    std::uint64_t marks = unprintable(word_at(text + size - sizeof(std::uint64_t)));
    for (std::size_t at = 0; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t))
        marks |= unprintable(word_at(text + at));
    return marks == 0;
}

}  // namespace

OrderFrame::OrderFrame(std::string_view function, std::string_view seq,
                       std::span<const std::string_view, kMessageFieldCount> texts)
    : function_(function), seq_(seq), texts_(texts) {
    for (std::string_view text : texts) body_size_ += text.size() + 1;
    try {
        frames::service::check_msg(function, seq, body_size_);
    } catch (const std::exception&) {
        for (std::size_t i = 0; i < kMessageFieldCount; ++i)
            if (texts[i].find(kSeparator) != std::string_view::npos) throw_separator_error(i);
        throw;
    }
}

std::size_t OrderFrame::frame_size() const { return frames::kHeaderLength + body_size_ + 1; }

std::size_t OrderFrame::plain_logged_size() const {
    return body_size_ + kMessageFieldCount * (kLoggedSeparator.size() - 1);
}

// A field holding a separator is not printable either: logged() then finds it.
bool OrderFrame::write(char* frame, char* logged) const {
    const frames::HeaderFields header{.head = frames::head::kVipMsg, .seq = seq_, .function = function_};
    frame = frames::write_header(frame, header, static_cast<std::uint32_t>(body_size_ + 1));
    char* const logged_start = logged;
    for (std::string_view text : texts_) {
        put_twice(frame, logged, text);
        frame += text.size();
        logged += text.size();
        *frame++ = kSeparator;
        std::memcpy(logged, kLoggedSeparator.data(), kLoggedSeparator.size());
        logged += kLoggedSeparator.size();
    }
    *frame = frames::kFrameTail;
    return printable(logged_start, plain_logged_size());
}

std::string OrderFrame::logged() const { return frames::printable(order_body(texts_)); }

}  // namespace korvane::codec
