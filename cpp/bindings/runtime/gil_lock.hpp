#pragma once
// A lock held across calls into Python (the program's code may run while it
// is held), taken and given back with the GIL held, that knows its holder
// (LockHolder, below). The GIL already orders every look at it, so the
// usual way (the lock free) is a store, without a read-modify-write; a
// thread that finds it taken waits without the GIL until it is given back.
// Where there is no GIL (a free-threaded build) it is a mutex.
//
// A child of fork finds a lock that another thread of the parent held "left
// behind": that thread is not there to give it back. Whether it may be taken
// anyway is the owner's call (is what it guards whole?): release_left_behind()
// makes it free where the GIL orders it; without a GIL it answers false (the
// mutex stays held), and the owner refuses instead.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include <nanobind/nanobind.h>

#include "cpython/interpreter.hpp"
#include "lifecycle/fork_generation.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind {

// The thread holding one of the library's locks, and the process of a line of
// forks it took it in. A child of fork has only the thread that forked: a lock
// another thread of the parent held stays held there by nobody, "left behind".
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

#ifdef KORVANE_FREE_THREADED
class GilLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    bool held_by(unsigned long thread) const { return holder_.by(thread); }
    bool taken() const { return holder_.any(); }
    bool left_behind() const { return holder_.left_behind(); }
    bool release_left_behind() { return false; }

    void take(unsigned long thread) {
        if (!mutex_.try_lock()) {
            const GilRelease released;
            mutex_.lock();
        }
        holder_.taken_by(thread);
    }
    bool take_until(unsigned long thread, Deadline deadline) {
        bool locked = mutex_.try_lock();
        if (!locked) {
            const GilRelease released;
            locked = mutex_.try_lock_until(deadline);
        }
        if (locked) holder_.taken_by(thread);
        return locked;
    }
    bool try_take(unsigned long thread) {
        if (!mutex_.try_lock()) return false;
        holder_.taken_by(thread);
        return true;
    }
    void give_back() {
        holder_.left();
        mutex_.unlock();
    }

private:
    LockHolder holder_;
    std::timed_mutex mutex_;
};
#else
class GilLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // With the GIL held, as every call below.
    bool held_by(unsigned long thread) const { return holder_.by(thread); }
    bool taken() const { return holder_.any(); }
    bool left_behind() const { return holder_.left_behind(); }
    bool release_left_behind() {
        holder_.left();
        return true;
    }

    void take(unsigned long thread) {
        while (holder_.any())
            wait([](auto& changed, auto& lock, auto ready) {
                changed.wait(lock, ready);
                return true;
            });
        holder_.taken_by(thread);
    }
    // False when it is still taken at `deadline`.
    bool take_until(unsigned long thread, Deadline deadline) {
        while (holder_.any())
            if (!wait([&](auto& changed, auto& lock, auto ready) { return changed.wait_until(lock, deadline, ready); }))
                return false;
        holder_.taken_by(thread);
        return true;
    }
    bool try_take(unsigned long thread) {
        if (holder_.any()) return false;
        holder_.taken_by(thread);
        return true;
    }

    void give_back() {
        holder_.left();
        if (waiting_ == 0) return;
        renew_if_forked();
        if (waiting_ == 0) return;
        const std::lock_guard lock(mutex_);
        ++given_back_;
        changed_.notify_all();
    }

private:
    // Waits without the GIL until the lock is given back (or `how` gives up:
    // false); the GIL is held again on return.
    template <typename How>
    bool wait(How how) {
        renew_if_forked();
        // Read with the GIL held, which the thread giving the lock back
        // needs to change it: a change made after this read is not missed.
        const std::uint64_t seen = given_back_;
        ++waiting_;
        bool changed;
        {
            const GilRelease released;
            std::unique_lock lock(mutex_);
            changed = how(changed_, lock, [&] { return given_back_ != seen; });
        }
        --waiting_;
        return changed;
    }

    // A child of fork has none of its parent's waiting threads, and one of
    // them may have held the mutex at the fork: the waiting state starts anew
    // (the old mutex and condition are left as they are: tearing them down
    // could wait for the threads that are gone).
    void renew_if_forked() {
        const std::uint64_t now = lifecycle::fork_generation();
        if (waiters_generation_ == now) return;
        waiters_generation_ = now;
        waiting_ = 0;
        new (&mutex_) std::mutex;
        new (&changed_) std::condition_variable;
    }

    LockHolder holder_;
    // With the GIL held.
    unsigned waiting_ = 0;
    std::uint64_t waiters_generation_ = lifecycle::fork_generation();
    // Changed with the GIL held and under mutex_; read with either.
    std::uint64_t given_back_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};
#endif

}  // namespace korvane::bind
