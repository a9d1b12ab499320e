#pragma once
// Wall-clock stamps in local time for the order records.
#include <ctime>
#include <string>

namespace korvane::codec {

inline constexpr const char* kTimeOfDayFormat = "%H:%M:%S";
inline constexpr const char* kStampFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kTradeDateFormat = "%Y%m%d";

// One reading of the clock, formatted as often as needed.
class LocalTime {
public:
    explicit LocalTime(std::time_t when = std::time(nullptr));
    std::string format(const char* pattern) const;

private:
    std::tm tm_{};
};

}  // namespace korvane::codec
