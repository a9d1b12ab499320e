/*
 * Checks that RetrySchedule doubles each wait from the first retry up to the ceiling, and that
 * only a connection lasting kStableConnection, or restart(), brings the waits back to the first
 * retry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "transport/retry_schedule.hpp"

using korvane::transport::RetrySchedule;
using namespace std::chrono_literals;

namespace {
std::vector<long long> take(RetrySchedule& schedule, int count) {
    std::vector<long long> waits;
    // Collects counts, which are milliseconds here because the schedules below are built from
    // millisecond durations.
    for (int i = 0; i < count; ++i) waits.push_back(schedule.take().count());
    return waits;
}
}  // namespace

TEST(RetrySchedule, DoublesUpToTheCeiling) {
    RetrySchedule schedule(1000ms, 30000ms);
    // After 16000 the next doubling would be 32000, which is capped at 30000.
    EXPECT_EQ(take(schedule, 8), (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

TEST(RetrySchedule, OnlyAStableConnectionStartsAgain) {
    RetrySchedule schedule(1000ms, 30000ms);
    take(schedule, 3);
    schedule.connection_ended_after(9999ms);  // closed at once by the server: keeps backing off
    // After the waits 1000, 2000 and 4000, the short connection leaves the sequence going, so the
    // next wait is 8000.
    EXPECT_EQ(schedule.take(), 8000ms);
    schedule.connection_ended_after(RetrySchedule::kStableConnection);
    EXPECT_EQ(take(schedule, 2), (std::vector<long long>{1000, 2000}));
    schedule.restart();  // a move to another server
    EXPECT_EQ(schedule.take(), 1000ms);
}
