#pragma once
// "TIME" of a function-code envelope: local hour, minute and second, two
// digits each, then milliseconds (cut, not rounded): nine digits.
#include <chrono>
#include <string>

namespace korvane::http {

std::string envelope_time(std::chrono::system_clock::time_point now);

}  // namespace korvane::http
