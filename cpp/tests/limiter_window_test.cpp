/*
 * Tests the sliding-window limiter. Limiter(count, window in ms) grants a try_acquire only while
 * fewer than count earlier grants lie within the window before the given time point; with no time
 * point, it uses the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "limiter/limiter.hpp"

using korvane::limiter::Limiter;
using namespace std::chrono_literals;

TEST(Limiter, GrantsCountThenRefusesThenRecoversAsTheWindowSlides) {
    Limiter limiter(3, 1000);
    const auto start = Limiter::Clock::now();
    EXPECT_TRUE(limiter.try_acquire(start));
    EXPECT_TRUE(limiter.try_acquire(start + 100ms));
    EXPECT_TRUE(limiter.try_acquire(start + 200ms));
    // At 300 ms the three grants at 0, 100 and 200 ms still fill the window.
    EXPECT_FALSE(limiter.try_acquire(start + 300ms));
    EXPECT_FALSE(limiter.try_acquire(start + 999ms));
    // The first grant leaves the window; only one place frees up.
    EXPECT_TRUE(limiter.try_acquire(start + 1000ms));
    // At 1050 ms the grants at 100, 200 and 1000 ms are all still inside. At 1100 ms the one at
    // 100 ms leaves, and a place frees up.
    EXPECT_FALSE(limiter.try_acquire(start + 1050ms));
    EXPECT_TRUE(limiter.try_acquire(start + 1100ms));
}

TEST(Limiter, RefusalsDoNotUseUpTheWindow) {
    Limiter limiter(1, 1000);
    const auto start = Limiter::Clock::now();
    EXPECT_TRUE(limiter.try_acquire(start));
    // The nine refusals at 90 to 810 ms are not recorded, so at 1000 ms only the grant at 0 has to
    // expire.
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(limiter.try_acquire(start + i * 90ms));
    EXPECT_TRUE(limiter.try_acquire(start + 1000ms));
}

TEST(Limiter, EdgeCounts) {
    const auto now = Limiter::Clock::now();
    // A count of zero or below grants nothing. A window of 0 grants every call, five at one
    // instant even with a count of 1.
    Limiter none(0, 1000);
    EXPECT_FALSE(none.try_acquire(now));
    Limiter negative(-5, 1000);
    EXPECT_FALSE(negative.try_acquire(now));
    Limiter unbounded_window(1, 0);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(unbounded_window.try_acquire(now));
}

TEST(Limiter, ManyThreadsNeverExceedTheCount) {
    Limiter limiter(100, 60000);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (limiter.try_acquire()) ++granted;
        });
    for (auto& thread : threads) thread.join();
    // 1600 attempts from eight threads in a 60 s window yield exactly 100 grants, never one more.
    EXPECT_EQ(granted.load(), 100);
}
