#pragma once
// Writing and checking the fixed header that begins every frame.
#include <cstdint>
#include <string>
#include <string_view>

#include "frames/layout.hpp"

namespace korvane::frames {

struct HeaderFields {
    std::string_view head;
    std::string_view seq = {};
    std::string_view encode = "0";
    std::string_view function = {};
    std::string_view return_code = {};
};

// Header followed by body; the header's length field counts the body bytes.
// Fields shorter than their width are padded with blanks. The caller has
// checked every field (see builders.hpp).
std::string assemble(const HeaderFields& fields, std::string_view body);

// Writes the header (kHeaderLength bytes) for a body of `body_length` bytes
// into `out`; returns the end of what it wrote.
char* write_header(char* out, const HeaderFields& fields, std::uint32_t body_length);

enum class HeaderCheck { Ok, BadHead, TooLong };

// Reads the length field of a complete header (at least kHeaderLength bytes).
std::uint32_t body_length(const char* header);

// A head is two upper-case ASCII letters; anything else means the stream is
// not a frame stream (garbage or lost framing).
HeaderCheck check_header(const char* header);

}  // namespace korvane::frames
