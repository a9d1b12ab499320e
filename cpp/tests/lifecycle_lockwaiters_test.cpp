#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lifecycle/lock_waiters.hpp"

using namespace korvane::lifecycle;
using namespace std::chrono_literals;

namespace {

struct Waited {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
    }
};

int waiting_on(const Waited& waited) { return look_at_other_threads(&waited, sizeof waited).waiting; }

// Until `n` threads are seen waiting on `waited`, at most a few seconds.
bool seen_waiting(const Waited& waited, int n) {
    for (int tries = 0; tries < 5000 && waiting_on(waited) != n; ++tries) std::this_thread::sleep_for(1ms);
    return waiting_on(waited) == n;
}

}  // namespace

// Threads waiting on a condition inside the stretch are counted, those
// waiting elsewhere and the caller are not; once they leave, the wait ends.
TEST(LockWaiters, WaitsForTheThreadsWaitingOnALockInTheStretch) {
    Waited waited, elsewhere;
    std::thread first(&Waited::wait, &waited), second(&Waited::wait, &waited), other(&Waited::wait, &elsewhere);
    ASSERT_TRUE(seen_waiting(waited, 2));
    ASSERT_TRUE(seen_waiting(elsewhere, 1));
    EXPECT_EQ(waiting_on(waited), 2);
    EXPECT_EQ(wait_until_none_waiting_within(&waited, sizeof waited, 20ms, 20ms), 2);

    std::thread finish([&] {
        std::this_thread::sleep_for(20ms);
        waited.finish();
    });
    EXPECT_EQ(wait_until_none_waiting_within(&waited, sizeof waited, 10s, 10s), 0);
    for (std::thread* t : {&finish, &first, &second}) t->join();
    elsewhere.finish();
    other.join();
}

// A thread that keeps running (it may have just woken from such a wait) is
// waited for, but no longer than the bound for those.
TEST(LockWaiters, WaitsForARunningThreadOnlyThatLong) {
    Waited waited;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
        }
    });
    while (look_at_other_threads(&waited, sizeof waited).runnable == 0) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_until_none_waiting_within(&waited, sizeof waited, 10s, 50ms), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    stop = true;
    busy.join();
}
