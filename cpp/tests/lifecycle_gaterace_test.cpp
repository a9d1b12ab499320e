// The exit gate under many threads at once: whoever passed before the gate
// closed is waited for, and nobody but the closer passes after. The gate is
// process-wide and closes once, so this program has it to itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lifecycle/exit_gate.hpp"

using namespace korvane::lifecycle;

TEST(ExitGate, ManyThreadsPassingWhileItClosesAreWaitedForThenTurnedAway) {
    constexpr int kThreads = 8, kMostPasses = 1000000;
    std::atomic<int> inside{0};        // threads between a successful enter and their leave
    std::atomic<bool> emptied{false};  // the closer's wait returned
    std::atomic<int> passed_after{0};  // passes begun after that: there must be none
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ++started;
            for (int i = 0; i < kMostPasses && enter_exit_gate(); ++i) {
                ++inside;
                if (emptied) ++passed_after;
                std::this_thread::yield();
                --inside;
                leave_exit_gate();
            }
        });
    while (started < kThreads) std::this_thread::yield();
    close_exit_gate();
    ASSERT_TRUE(enter_exit_gate());  // the closer itself still passes
    leave_exit_gate();
    wait_exit_gate_empty();
    EXPECT_EQ(inside, 0);
    emptied = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(passed_after, 0);
    std::thread late([] { EXPECT_FALSE(enter_exit_gate()); });
    late.join();
}
