#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lifecycle/exit_gate.hpp"

using namespace korvane::lifecycle;

// The gate is process-wide and closes once: one test walks it through its life.
TEST(ExitGate, ClosingWaitsForThoseInsideThenTurnsAwayAllButTheCloser) {
    EXPECT_TRUE(claim_exit_gate());
    EXPECT_FALSE(claim_exit_gate());

    ASSERT_TRUE(enter_exit_gate());  // a thread on its way back, still inside when the gate closes
    std::atomic<bool> emptied{false};
    std::thread closer([&] {
        close_exit_gate();
        EXPECT_TRUE(enter_exit_gate());  // the closing thread still passes
        leave_exit_gate();
        wait_exit_gate_empty();
        emptied = true;
    });
    while (enter_exit_gate()) leave_exit_gate();  // until the closer has closed it
    EXPECT_FALSE(emptied);
    leave_exit_gate();
    closer.join();
    EXPECT_TRUE(emptied);
    EXPECT_FALSE(enter_exit_gate());
}
