/*
 * Implements the reversible one-bit rotation of a frame's body. Both public functions pass a
 * rotation lambda to transform_body, which copies the frame and rewrites only the bytes between
 * the header and the final byte.
 */
#include "convert/shift.hpp"

#include <stdexcept>

namespace korvane::convert {

namespace {

template <class Rotate>
std::string transform_body(std::size_t header_length, std::string_view frame, Rotate rotate) {
    if (frame.size() < header_length)
        throw std::invalid_argument("frame of " + std::to_string(frame.size()) + " bytes is shorter than its " +
                                    std::to_string(header_length) + "-byte header");
    std::string out(frame);
    // A frame of exactly the header, or the header plus one byte, has no body bytes and comes back
    // unchanged.
    if (out.size() <= header_length + 1) return out;
    for (std::size_t i = header_length; i + 1 < out.size(); ++i) {
        // Working on unsigned char stops the shifts from sign-extending: 0x81 rotated right gives
        // 0xC0, and rotated left gives 0x03.
        const auto byte = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(rotate(byte));
    }
    return out;
}

}  // namespace

std::string shift_body_right(std::size_t header_length, std::string_view frame) {
    return transform_body(header_length, frame,
                          [](unsigned char b) { return static_cast<unsigned char>((b >> 1) | (b << 7)); });
}

std::string shift_body_left(std::size_t header_length, std::string_view frame) {
    return transform_body(header_length, frame,
                          [](unsigned char b) { return static_cast<unsigned char>((b << 1) | (b >> 7)); });
}

}  // namespace korvane::convert
