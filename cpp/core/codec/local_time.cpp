#include "codec/local_time.hpp"

namespace korvane::codec {

LocalTime::LocalTime(std::time_t when) { localtime_r(&when, &tm_); }

std::string LocalTime::format(const char* pattern) const {
    char buffer[64];
    const std::size_t size = std::strftime(buffer, sizeof buffer, pattern, &tm_);
    return std::string(buffer, size);
}

}  // namespace korvane::codec
