/*
 * Writes the fixed 30-byte header field by field, with blank padding and a big-endian body length,
 * and builds whole frames as header plus body. It also reads the length of a received header and
 * checks its head and length.
 */
#include "frames/header.hpp"

#include <cstring>

namespace korvane::frames {

namespace {

// value must be no longer than width, or width minus size wraps around. "DAT" fills the function
// field exactly, while an empty seq becomes sixteen blanks.
char* put_padded(char* out, std::string_view value, std::size_t width) {
    // An empty field may have no data pointer at all; memcpy must not see it.
    if (!value.empty()) std::memcpy(out, value.data(), value.size());
    std::memset(out + value.size(), ' ', width - value.size());
    return out + width;
}

bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// Fields go in layout order, and the length is written high byte first, so 300 becomes 00 00 01
// 2c.
char* write_header(char* out, const HeaderFields& fields, std::uint32_t body_length) {
    out = put_padded(out, fields.head, kHeadLength);
    out = put_padded(out, fields.seq, kSeqLength);
    out = put_padded(out, fields.encode, kEncodeLength);
    out = put_padded(out, fields.function, kFunctionLength);
    out = put_padded(out, fields.return_code, kReturnCodeLength);
    *out++ = static_cast<char>((body_length >> 24) & 0xff);
    *out++ = static_cast<char>((body_length >> 16) & 0xff);
    *out++ = static_cast<char>((body_length >> 8) & 0xff);
    *out++ = static_cast<char>(body_length & 0xff);
    return out;
}

std::string assemble(const HeaderFields& fields, std::string_view body) {
    std::string out(kHeaderLength + body.size(), '\0');
    char* rest = write_header(out.data(), fields, static_cast<std::uint32_t>(body.size()));
    if (!body.empty()) std::memcpy(rest, body.data(), body.size());
    return out;
}

std::uint32_t body_length(const char* header) {
    const auto* p = reinterpret_cast<const unsigned char*>(header + kLengthOffset);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Both checks need only the header bytes. A length above kMaxBodyLength is TooLong even when the
// head is fine.
HeaderCheck check_header(const char* header) {
    if (!upper_letter(header[0]) || !upper_letter(header[1])) return HeaderCheck::BadHead;
    if (body_length(header) > kMaxBodyLength) return HeaderCheck::TooLong;
    return HeaderCheck::Ok;
}

}  // namespace korvane::frames
