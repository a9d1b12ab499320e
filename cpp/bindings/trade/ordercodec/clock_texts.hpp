#pragma once
// The time texts of the records, made once per second.
#include <ctime>

#include <nanobind/nanobind.h>

#include "codec/local_time.hpp"
#include "trade/ordercodec/aliases.hpp"

namespace korvane::bind::trade::ordercodec {

// The three time texts of the records, made once per second and shared
// (always used under the GIL).
class ClockTexts {
public:
    const ClockTexts& now() {
        const std::time_t second = codec::wall_second();
        if (second != second_) {
            const codec::LocalTime local(second);
            time_of_day = str_of(local.format(codec::kTimeOfDayFormat));
            stamp = str_of(local.format(codec::kStampFormat));
            trade_date = str_of(local.format(codec::kTradeDateFormat));
            second_ = second;
        }
        return *this;
    }
    nb::object time_of_day, stamp, trade_date;

private:
    std::time_t second_ = -1;
};

// Never destroyed: its texts would be released after the interpreter is gone.
inline ClockTexts& g_clock = *new ClockTexts;

inline nb::handle stamp_now() { return g_clock.now().stamp; }

}  // namespace korvane::bind::trade::ordercodec
