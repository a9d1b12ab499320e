/*
 * Formats a time point as the nine-digit local clock text the header describes. It splits the time
 * into whole seconds for localtime_r and a sub-second remainder, which is cut to milliseconds.
 */
#include "http/envelope_time.hpp"

#include <cstdio>
#include <ctime>

namespace korvane::http {

std::string envelope_time(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_epoch = now.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto micros = duration_cast<microseconds>(since_epoch - seconds).count();
    if (micros < 0) {  // before the epoch: borrow a second so the fraction stays positive
        seconds -= std::chrono::seconds(1);
        micros += 1000000;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&whole, &local);
    char text[16];
    // For example, 09:05:03.987654 local time gives "090503987": micros / 1000 truncates 987654 to
    // 987.
    std::snprintf(text, sizeof text, "%02d%02d%02d%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(micros / 1000));
    return text;
}

}  // namespace korvane::http
