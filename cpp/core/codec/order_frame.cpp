#include "codec/order_frame.hpp"

#include <cstring>

#include "frames/builders.hpp"
#include "frames/header.hpp"
#include "frames/layout.hpp"

namespace korvane::codec {

namespace {

constexpr char kSeparator = frames::kSplitCode.front();
// How the logged form shows a separator.
constexpr std::string_view kLoggedSeparator = "\\x01";

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

char* put(char* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

OrderFrame::OrderFrame(std::string_view function, std::string_view seq,
                       std::span<const std::string_view, kMessageFieldCount> texts)
    : function_(function), seq_(seq), texts_(texts) {
    for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
        for (const char c : texts[i]) {
            if (printable_ascii(static_cast<unsigned char>(c))) continue;
            if (c == kSeparator) throw_separator_error(i);
            plain_ = false;
        }
        body_size_ += texts[i].size() + 1;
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
    for (std::string_view text : texts_) out = put(put(out, text), kLoggedSeparator);
}

std::string OrderFrame::logged() const { return frames::printable(order_body(texts_)); }

}  // namespace korvane::codec
