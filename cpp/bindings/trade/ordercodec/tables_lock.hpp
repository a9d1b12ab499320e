#pragma once
// The lock on the codec's tables, taken and given back with the GIL held.
// The GIL already orders every look at it, so the usual way (the tables
// free) is a flag set and cleared, without an atomic operation; a thread that
// finds them taken waits without the GIL until they are given back. Where
// there is no GIL (a free-threaded build) it is a mutex.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <nanobind/nanobind.h>

#include "cpython/free_threading.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind::trade::ordercodec {

#ifdef KORVANE_FREE_THREADED
class TablesLock {
public:
    void take() {
        if (mutex_.try_lock()) return;
        const korvane::bind::GilRelease released;
        mutex_.lock();
    }
    void give_back() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};
#else
class TablesLock {
public:
    void take() {
        while (taken_) {
            // Read with the GIL held, which the thread giving the tables back
            // needs to change it: a change made after this read is not missed.
            const std::uint64_t seen = given_back_;
            ++waiting_;
            {
                const korvane::bind::GilRelease released;
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return given_back_ != seen; });
            }
            --waiting_;
        }
        taken_ = true;
    }

    void give_back() {
        taken_ = false;
        if (waiting_ == 0) return;
        const std::lock_guard lock(mutex_);
        ++given_back_;
        changed_.notify_all();
    }

private:
    // With the GIL held.
    bool taken_ = false;
    unsigned waiting_ = 0;
    // Changed with the GIL held and under mutex_; read with either.
    std::uint64_t given_back_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};
#endif

}  // namespace korvane::bind::trade::ordercodec
