#pragma once
// The order channel's body transformation. A sender that sets the header's
// encode flag to "1" rotates every body byte left by one bit, leaving the
// header and the frame's last byte (the frame tail) as they are; the
// receiver rotates the same bytes right by one bit. Lengths never change,
// so the frame keeps its layout.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::convert {

// Restores a transformed frame: rotates right every byte after the first
// `header_length` bytes except the last. A frame shorter than its header
// throws std::invalid_argument.
std::string shift_body_right(std::size_t header_length, std::string_view frame);

// The sender's side, for tests and tools: rotates the same bytes left.
std::string shift_body_left(std::size_t header_length, std::string_view frame);

}  // namespace korvane::convert
