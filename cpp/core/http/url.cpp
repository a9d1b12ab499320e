#include "http/url.hpp"

#include <memory>
#include <new>

#include <curl/curl.h>

namespace korvane::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// libcurl has no encoder that keeps a whole address's structure, so this one is ours.
bool is_unsafe_in_address(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}': return true;
        default: return false;
    }
}

}  // namespace

std::string percent_encode(std::string_view value) {
    std::string out;
    // curl_easy_escape takes an int length; the handle argument is not used.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < value.size(); at += kPiece) {
        const std::string_view piece = value.substr(at, kPiece);
        std::unique_ptr<char, decltype(&curl_free)> escaped(
            curl_easy_escape(nullptr, piece.data(), static_cast<int>(piece.size())), &curl_free);
        if (!escaped) throw std::bad_alloc();
        out += escaped.get();
    }
    return out;
}

// A blank is the only byte percent_encode writes as "%20" ("%" itself becomes "%25").
std::string form_encode(std::string_view value) {
    std::string encoded = percent_encode(value);
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        if (encoded.compare(at, 3, "%20") == 0) {
            out += '+';
            at += 2;
        } else {
            out += encoded[at];
        }
    }
    return out;
}

std::string encode_unsafe_characters(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    for (const char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        if (!is_unsafe_in_address(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

}  // namespace korvane::http
