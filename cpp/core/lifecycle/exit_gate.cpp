#include "lifecycle/exit_gate.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace korvane::lifecycle {

namespace {

struct Gate {
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable emptied;
    bool closed = false;
    std::thread::id closer;
    int inside = 0;
};

Gate& gate() {
    static Gate* instance = new Gate;  // never destroyed: threads may still ask at exit
    return *instance;
}

}  // namespace

bool claim_exit_gate() { return !gate().claimed.exchange(true); }

bool enter_exit_gate() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (g.closed && std::this_thread::get_id() != g.closer) return false;
    ++g.inside;
    return true;
}

void leave_exit_gate() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.inside == 0) g.emptied.notify_all();
}

void close_exit_gate() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.closed = true;
    g.closer = std::this_thread::get_id();
}

void wait_exit_gate_empty() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.emptied.wait(lock, [&] { return g.inside == 0; });
}

}  // namespace korvane::lifecycle
