#pragma once
// One line to a BackgroundLogger from a thread holding the GIL. Queueing a
// line never blocks unless the background queue is full, so the GIL is kept
// (no other thread gets in between a session's steps) and let go only to wait
// for room. Queued first, a line cannot be lost to another thread closing its
// logger meanwhile.
#include <string>
#include <utility>

#include "logger/background_logger.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind {

namespace detail {
// The buffer the logger gave back for this thread's last line.
inline std::string& spare_line() {
    thread_local std::string spare;
    return spare;
}
}  // namespace detail

// An empty buffer for this thread's next line, one a written line left behind
// when there is one. Taken, not lent: a line built while another one is (a
// value's str() running Python that logs) gets a buffer of its own.
// (A logger already closed leaves the line as it was: hence the clear.)
inline std::string line_buffer() {
    std::string buffer = std::exchange(detail::spare_line(), {});
    buffer.clear();
    return buffer;
}

inline void log_line(korvane::logger::BackgroundLogger& logger, std::string line) {
    if (logger.try_log(line)) {
        detail::spare_line() = std::move(line);
        return;
    }
    GilRelease release;
    logger.log(std::move(line));
}

}  // namespace korvane::bind
