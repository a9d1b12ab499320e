#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "lifecycle/exit_gate.hpp"

using namespace korvane::lifecycle;

// A child of fork has none of its parent's other threads: one that was inside
// at the fork is not waited for there. Runs before the gate is closed below.
TEST(ExitGate, AChildOfForkWaitsForNoneOfItsParentsThreads) {
    std::atomic<bool> inside{false}, leave{false};
    std::thread passing([&] {
        ASSERT_TRUE(enter_exit_gate());
        inside = true;
        while (!leave) std::this_thread::yield();
        leave_exit_gate();
    });
    while (!inside) std::this_thread::yield();
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a hang ends the child
        close_exit_gate();
        wait_exit_gate_empty();
        _exit(0);
    }
    leave = true;
    passing.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A child of fork whose parent had closed the gate (forked by a late exit
// hook) starts with it open: a thread it starts passes, and its own exit
// closes it again. Walked through in a child, which leaves this process's gate
// as it was.
TEST(ExitGate, AChildOfForkStartsWithTheGateOpen) {
    const pid_t parent = fork();
    if (parent == 0) {
        alarm(20);  // a hang ends the child
        close_exit_gate();
        const pid_t child = fork();
        if (child == 0) {
            bool passed = false;
            std::thread([&] {
                passed = enter_exit_gate();
                if (passed) leave_exit_gate();
            }).join();
            close_exit_gate();
            bool turned_away = false;
            std::thread([&] { turned_away = !enter_exit_gate(); }).join();
            _exit(passed && turned_away ? 0 : 1);
        }
        int status = 0;
        _exit(waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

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
