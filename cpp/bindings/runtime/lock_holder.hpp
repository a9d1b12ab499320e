#pragma once
// The thread holding one of the library's locks, and the process of a line of
// forks it took it in. A child of fork has only the thread that forked: a lock
// another thread of the parent held stays held there by nobody, "left behind".
#include <atomic>
#include <cstdint>

#include "lifecycle/fork_generation.hpp"

namespace korvane::bind {

class LockHolder {
public:
    // Whether `thread` holds it (threads named as PyThread_get_thread_ident names them).
    bool by(unsigned long thread) const {
        return thread_.load(std::memory_order_relaxed) == thread && lifecycle::runs_here(generation(), thread);
    }
    // Whether a thread of a parent holds it that this child of fork has not.
    bool left_behind() const {
        const unsigned long thread = thread_.load(std::memory_order_relaxed);
        return thread != 0 && !lifecycle::runs_here(generation(), thread);
    }
    bool any() const { return thread_.load(std::memory_order_relaxed) != 0; }
    void taken_by(unsigned long thread) {
        generation_.store(lifecycle::fork_generation(), std::memory_order_relaxed);
        thread_.store(thread, std::memory_order_relaxed);
    }
    void left() { thread_.store(0, std::memory_order_relaxed); }

private:
    std::uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }

    std::atomic<unsigned long> thread_{0};
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace korvane::bind
