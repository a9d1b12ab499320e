#include "codec/order_frame.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "frames/builders.hpp"
#include "frames/header.hpp"
#include "frames/layout.hpp"

namespace korvane::codec {

namespace {

constexpr char kSeparator = frames::kSplitCode.front();
// How the logged form shows a separator.
constexpr std::string_view kLoggedSeparator = "\\x01";

// Bytes the logged form shows as they are; any other byte is escaped.
constexpr auto kPrintable = [] {
    std::array<bool, 256> printable{};
    for (std::size_t c = 0x20; c < 0x7f; ++c) printable[c] = true;
    return printable;
}();

// A text of sizeof(Word) to 2 * sizeof(Word) bytes as two words that may overlap.
template <class Word>
void copy_two_words(char* out, const char* in, std::size_t size) {
    Word head, tail;
    std::memcpy(&head, in, sizeof(Word));
    std::memcpy(&tail, in + size - sizeof(Word), sizeof(Word));
    std::memcpy(out, &head, sizeof(Word));
    std::memcpy(out + size - sizeof(Word), &tail, sizeof(Word));
}

// Copies a text of the few bytes most fields hold without a call.
char* put(char* out, std::string_view text) {
    const std::size_t size = text.size();
    if (size > 16) std::memcpy(out, text.data(), size);
    else if (size >= 8) copy_two_words<std::uint64_t>(out, text.data(), size);
    else if (size >= 4) copy_two_words<std::uint32_t>(out, text.data(), size);
    else
        for (std::size_t i = 0; i < size; ++i) out[i] = text[i];
    return out + size;
}

}  // namespace

OrderFrame::OrderFrame(std::string_view function, std::string_view seq,
                       std::span<const std::string_view, kMessageFieldCount> texts)
    : function_(function), seq_(seq), texts_(texts) {
    // One pass that only notes whether anything is not printable ASCII; the
    // field that holds a separator is looked for only then.
    bool printable = true;
    for (std::string_view text : texts) {
        for (const char c : text) printable &= kPrintable[static_cast<unsigned char>(c)];
        body_size_ += text.size() + 1;
    }
    if (!printable) {
        plain_ = false;
        for (std::size_t i = 0; i < kMessageFieldCount; ++i)
            if (texts[i].find(kSeparator) != std::string_view::npos) throw_separator_error(i);
    }
    frames::service::check_msg(function, seq, body_size_);
}

std::size_t OrderFrame::frame_size() const { return frames::kHeaderLength + body_size_ + 1; }

void OrderFrame::write_frame(char* out) const {
    const frames::HeaderFields header{.head = frames::head::kVipMsg, .seq = seq_, .function = function_};
    out = frames::write_header(out, header, static_cast<std::uint32_t>(body_size_ + 1));
    for (std::string_view text : texts_) {
        out = put(out, text);
        *out++ = kSeparator;
    }
    *out = frames::kFrameTail;
}

std::size_t OrderFrame::plain_logged_size() const {
    return body_size_ + kMessageFieldCount * (kLoggedSeparator.size() - 1);
}

void OrderFrame::write_logged(char* out) const {
    for (std::string_view text : texts_) {
        out = put(out, text);
        std::memcpy(out, kLoggedSeparator.data(), kLoggedSeparator.size());
        out += kLoggedSeparator.size();
    }
}

std::string OrderFrame::logged() const { return frames::printable(order_body(texts_)); }

}  // namespace korvane::codec
