#include "codec/local_time.hpp"

#include <time.h>

namespace korvane::codec {

namespace {

constexpr long kSecond = 1'000'000'000;

// How far before a second's end the coarse clock must read for the precise
// one to be in the same second: five of its ticks, or the whole second (the
// precise clock always) where the coarse clock's tick is long or unknown.
long coarse_margin() {
    timespec tick{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0 || tick.tv_sec != 0 || tick.tv_nsec <= 0 ||
        tick.tv_nsec > kSecond / 50)
        return kSecond;
    return 5 * tick.tv_nsec;
}

const long g_coarse_margin = coarse_margin();

}  // namespace

std::time_t wall_second() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && now.tv_nsec < kSecond - g_coarse_margin) return now.tv_sec;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

LocalTime::LocalTime(std::time_t when) { localtime_r(&when, &tm_); }

std::string LocalTime::format(const char* pattern) const {
    char buffer[64];
    const std::size_t size = std::strftime(buffer, sizeof buffer, pattern, &tm_);
    return std::string(buffer, size);
}

}  // namespace korvane::codec
