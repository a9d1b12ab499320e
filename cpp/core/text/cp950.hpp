#pragma once
// Code page 950 (the Big5 superset the broker's systems use) to and from UTF-8.
// Strict both ways: bytes that are no character, or characters the code page
// lacks, fail instead of being replaced or skipped.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::text {

class CodingError : public std::invalid_argument {
public:
    CodingError(const std::string& message, std::size_t position)
        : std::invalid_argument(message), position_(position) {}
    // Byte offset of the first byte that could not be converted.
    std::size_t position() const { return position_; }

private:
    std::size_t position_;
};

// True when every byte is ASCII: such text reads the same in both encodings.
bool is_ascii(std::string_view bytes);

std::string cp950_to_utf8(std::string_view bytes);
std::string utf8_to_cp950(std::string_view text);

}  // namespace korvane::text
