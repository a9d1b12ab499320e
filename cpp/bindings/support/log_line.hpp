#pragma once
// One line to a BackgroundLogger from a thread holding the GIL. Queueing a
// line never blocks unless the background queue is full, so the GIL is kept
// (no other thread gets in between a session's steps) and let go only to wait
// for room.
#include <string_view>

#include "logger/background_logger.hpp"
#include "support/gil_release.hpp"

namespace korvane::bind {

inline void log_line(korvane::logger::BackgroundLogger& logger, std::string_view line) {
    if (logger.try_log(line)) return;
    GilRelease release;
    logger.log(line);
}

}  // namespace korvane::bind
