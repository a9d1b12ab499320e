#pragma once
// Request-rate limiter: at most `count` granted requests within any sliding
// window of `window` milliseconds. Safe to share between threads.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

namespace korvane::limiter {

class Limiter {
public:
    using Clock = std::chrono::steady_clock;

    // A count of 0 or less grants nothing; a window of 0 or less grants everything.
    Limiter(long long count, long long window_ms);

    // True and counted when the request may go ahead; false (not counted) when
    // `count` requests were already granted within the last window.
    bool try_acquire();
    bool try_acquire(Clock::time_point now);

    long long count() const { return count_; }
    long long window_ms() const { return window_.count(); }

private:
    long long count_;
    std::chrono::milliseconds window_;
    std::mutex mutex_;
    std::deque<Clock::time_point> granted_;
};

}  // namespace korvane::limiter
