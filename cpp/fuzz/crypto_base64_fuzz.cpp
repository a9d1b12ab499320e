// Base64: any bytes encode to padded text that decodes back; decoding any
// text skips what is outside the alphabet, so the same text without those
// characters decodes alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "crypto/base64.hpp"

namespace crypto = korvane::crypto;
using korvane::fuzz::check;

namespace {

std::optional<std::string> decoded(std::string_view text) {
    try {
        return crypto::base64_decode_lenient(text);
    } catch (const crypto::Base64Error&) {
        return std::nullopt;
    }
}

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string encoded = crypto::base64_encode(bytes);
    check(encoded.size() == (size + 2) / 3 * 4, "encoded length");
    for (char c : encoded) check(in_alphabet(c) || c == '=', "encoded text uses the alphabet");
    check(decoded(encoded) == std::string(bytes), "encoded bytes decode back");

    std::string kept;
    for (char c : bytes)
        if (in_alphabet(c) || c == '=') kept += c;
    check(decoded(bytes) == decoded(kept), "characters outside the alphabet are skipped");
    return 0;
}
