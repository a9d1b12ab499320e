#pragma once
// Wall-clock stamps in local time for the order records.
#include <chrono>
#include <ctime>
#include <string>

namespace korvane::codec {

inline constexpr const char* kTimeOfDayFormat = "%H:%M:%S";
inline constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kTradeDateFormat = "%Y%m%d";

// The wall clock's second as a caller's time.time() reads it: time() reads a
// coarser clock that can still give the second before for a few milliseconds.
inline std::time_t wall_second() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

// One reading of the clock, formatted as often as needed.
class LocalTime {
public:
    explicit LocalTime(std::time_t when = wall_second());
    std::string format(const char* pattern) const;

private:
    std::tm tm_{};
};

}  // namespace korvane::codec
