#include "frames/header.hpp"

namespace korvane::frames {

namespace {

void put_padded(std::string& out, std::string_view value, std::size_t width) {
    out.append(value);
    out.append(width - value.size(), ' ');
}

bool upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string assemble(const HeaderFields& fields, std::string_view body) {
    std::string out;
    out.reserve(kHeaderLength + body.size());
    put_padded(out, fields.head, kHeadLength);
    put_padded(out, fields.seq, kSeqLength);
    put_padded(out, fields.encode, kEncodeLength);
    put_padded(out, fields.function, kFunctionLength);
    put_padded(out, fields.return_code, kReturnCodeLength);
    const auto length = static_cast<std::uint32_t>(body.size());
    out.push_back(static_cast<char>((length >> 24) & 0xff));
    out.push_back(static_cast<char>((length >> 16) & 0xff));
    out.push_back(static_cast<char>((length >> 8) & 0xff));
    out.push_back(static_cast<char>(length & 0xff));
    out.append(body);
    return out;
}

std::uint32_t body_length(const char* header) {
    const auto* p = reinterpret_cast<const unsigned char*>(header + kLengthOffset);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

HeaderCheck check_header(const char* header) {
    if (!upper_letter(header[0]) || !upper_letter(header[1])) return HeaderCheck::BadHead;
    if (body_length(header) > kMaxBodyLength) return HeaderCheck::TooLong;
    return HeaderCheck::Ok;
}

}  // namespace korvane::frames
