#include "crypto/base64.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace korvane::crypto {

namespace {

// OpenSSL's block calls take an int length: long input goes in pieces of whole groups.
constexpr std::size_t kPieceBytes = 3 << 20;

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
        const std::size_t size = std::min(kPieceBytes, bytes.size() - at);
        written += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                   reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(size));
    }
    out.resize(written);
    return out;
}

// OpenSSL's decoder refuses what this one must accept (any foreign character,
// text after the closing fill), so the characters that count are picked here
// and only whole, well-formed groups reach OpenSSL.
std::string base64_decode_lenient(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    int padding = 0;
    for (char c : text) {
        const std::size_t filled = kept.size() % 4;  // characters of the current group of four
        if (c == '=') {
            // A fill only counts once at least two characters of the group are in.
            if (filled >= 2 && ++padding + filled == 4) break;
            continue;
        }
        if (!in_alphabet(c)) continue;
        padding = 0;  // data after an unfinished fill: the fill was stray
        kept += c;
    }
    const std::size_t filled = kept.size() % 4;
    if (filled == 1) throw Base64Error("invalid base64: one character more than a multiple of four");
    if (filled > 1 && padding + filled != 4) throw Base64Error("Incorrect padding");
    const std::size_t missing = filled == 0 ? 0 : 4 - filled;
    kept.append(missing, '=');

    std::string out(kept.size() / 4 * 3, '\0');
    std::size_t written = 0;
    const std::size_t piece_chars = kPieceBytes / 3 * 4;
    for (std::size_t at = 0; at < kept.size(); at += piece_chars) {
        const std::size_t size = std::min(piece_chars, kept.size() - at);
        const int decoded =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(kept.data() + at), static_cast<int>(size));
        if (decoded < 0) throw Base64Error("invalid base64");
        written += static_cast<std::size_t>(decoded);
    }
    // The decoder writes a zero byte for each fill character.
    out.resize(written - missing);
    return out;
}

}  // namespace korvane::crypto
