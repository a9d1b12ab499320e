/*
 * Keeps the granted times, oldest first, and drops those a full window old before each count.
 */
#include "limiter/limiter.hpp"

namespace korvane::limiter {

Limiter::Limiter(long long count, long long window_ms) : count_(count), window_(window_ms) {}

bool Limiter::try_acquire() { return try_acquire(Clock::now()); }

bool Limiter::try_acquire(Clock::time_point now) {
    if (window_.count() <= 0) return true;
    if (count_ <= 0) return false;
    std::lock_guard lock(mutex_);
    while (!granted_.empty() && now - granted_.front() >= window_) granted_.pop_front();
    if (static_cast<long long>(granted_.size()) >= count_) return false;
    granted_.push_back(now);
    return true;
}

}  // namespace korvane::limiter
