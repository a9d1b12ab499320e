#pragma once
// Base64 with the standard alphabet and = padding.
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::crypto {

class Base64Error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One line, padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// Lenient decoding: characters outside the alphabet (line breaks, blanks, ...)
// are skipped, and decoding stops at the = fill that closes a group of four.
// Throws Base64Error when the last group is incomplete and not filled.
std::string base64_decode_lenient(std::string_view text);

}  // namespace korvane::crypto
