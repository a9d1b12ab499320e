#pragma once
// A feed's received frame: its bytes read in place, and the first look at
// them (the check or cut) made without the GIL when the frame is large.
#include <cstddef>
#include <string_view>

#include <nanobind/nanobind.h>

#include "support/gil_release.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

// The bytes of a received frame, without a copy.
inline std::string_view frame_bytes(nb::handle message) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) < 0) nb::raise_python_error();
    return {data, static_cast<std::size_t>(size)};
}

// Frames larger than this are looked at with the GIL released; for smaller
// ones giving the GIL up would cost more than the look itself, and the
// transport hands over a whole read with the GIL held.
inline constexpr std::size_t kReleaseGilAbove = 64 * 1024;

// Runs `open` on the frame's bytes, with the GIL released past that size.
template <class Open>
decltype(auto) open_received(std::string_view bytes, Open&& open) {
    if (bytes.size() > kReleaseGilAbove) {
        GilRelease release;
        return open(bytes);
    }
    return open(bytes);
}

}  // namespace korvane::bind::session
