#pragma once
// Wall-clock stamps in local time for the order records.
#include <ctime>
#include <string>

namespace korvane::codec {

inline constexpr const char* kTimeOfDayFormat = "%H:%M:%S";
inline constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kTradeDateFormat = "%Y%m%d";

// The wall clock's second as a caller's time.time() reads it. The coarse
// clock (which time() reads) costs a fraction of the precise one but lags it
// by up to a tick, so it can still give the second before for a few
// milliseconds after a second turns: it is taken only while it reads more
// than several ticks before its second's end, the precise clock otherwise.
std::time_t wall_second();

// One reading of the clock, formatted as often as needed.
class LocalTime {
public:
    explicit LocalTime(std::time_t when = wall_second());
    std::string format(const char* pattern) const;

private:
    std::tm tm_{};
};

}  // namespace korvane::codec
