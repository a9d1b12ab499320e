#pragma once
// How long to wait before the next connect attempt: the first wait after a
// good connection, doubling with every failure up to a ceiling. A connection
// the server closes at once counts as a failure, so a peer that accepts and
// drops is not hammered.
#include <algorithm>
#include <chrono>

namespace korvane::transport {

class RetrySchedule {
public:
    using Wait = std::chrono::milliseconds;
    // A connection that lasted this long starts the schedule again.
    static constexpr std::chrono::seconds kStableConnection{10};

    RetrySchedule(Wait first, Wait last) : first_(first), last_(last), next_(first) {}

    // The wait before this attempt; the one after it is twice as long, up to the ceiling.
    Wait take() {
        const Wait wait = next_;
        next_ = std::min(next_ * 2, last_);
        return wait;
    }

    void restart() { next_ = first_; }

    template <class Duration>
    void connection_ended_after(Duration lasted) {
        if (lasted >= kStableConnection) restart();
    }

private:
    Wait first_;
    Wait last_;
    Wait next_;
};

}  // namespace korvane::transport
