#include "crypto/base64.hpp"

#include <array>
#include <cstdint>

namespace korvane::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_values() {
    std::array<int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return values;
}

constexpr auto kValues = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int filled = 0;  // characters of the current group of four
    int padding = 0;
    for (char c : text) {
        if (c == '=') {
            // A fill only counts once at least two characters of the group are in.
            if (filled >= 2 && ++padding + filled == 4) break;
            continue;
        }
        int8_t value = kValues[static_cast<unsigned char>(c)];
        if (value < 0) continue;
        if (padding > 0) {
            // Data after an unfinished fill: the fill was stray, carry on decoding.
            padding = 0;
        }
        group = (group << 6) | uint32_t(value);
        if (++filled == 4) {
            out += char((group >> 16) & 0xff);
            out += char((group >> 8) & 0xff);
            out += char(group & 0xff);
            group = 0;
            filled = 0;
        }
    }
    if (filled == 1) throw Base64Error("invalid base64: one character more than a multiple of four");
    if (filled > 1 && padding + filled != 4) throw Base64Error("Incorrect padding");
    if (filled == 2) {
        out += char((group >> 4) & 0xff);
    } else if (filled == 3) {
        out += char((group >> 10) & 0xff);
        out += char((group >> 2) & 0xff);
    }
    return out;
}

}  // namespace korvane::crypto
