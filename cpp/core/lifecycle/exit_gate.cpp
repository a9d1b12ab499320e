#include "lifecycle/exit_gate.hpp"

#include <pthread.h>

#include <atomic>

namespace korvane::lifecycle {

namespace {

// Lock-free on the way through: every GIL release of the library passes here.
// enter() counts itself in before it looks at `closed`, and close() marks
// `closed` before it looks at the count (all sequentially consistent), so a
// thread is either seen inside or sees the gate closed.
struct Gate {
    std::atomic<bool> claimed{false};
    std::atomic<bool> closed{false};
    std::atomic<std::thread::id> closer{};
    std::atomic<int> inside{0};
};

Gate* make_gate();

Gate& gate() {
    static Gate* instance = make_gate();  // never destroyed: threads may still ask at exit
    return *instance;
}

// A child of fork has only the thread that forked, which was not inside (it
// held the GIL): the count of the parent's other threads goes. Its exit is its
// own: a gate its parent closed at exit opens again, or the threads the child
// starts would park in their first GIL take back. The exit hook is the
// parent's copy: it closes the child's gate when the child exits, unless the
// child was forked by an exit hook after it had run.
void forget_other_threads() {
    Gate& g = gate();
    g.inside.store(0);
    g.closed.store(false);
    g.closer.store(std::thread::id{});
}

Gate* make_gate() {
    pthread_atfork(nullptr, nullptr, forget_other_threads);
    return new Gate;
}

}  // namespace

bool claim_exit_gate() {
    Gate& g = gate();
    return !g.claimed.load(std::memory_order_relaxed) && !g.claimed.exchange(true);
}

bool enter_exit_gate() {
    Gate& g = gate();
    g.inside.fetch_add(1);
    if (g.closed.load() && std::this_thread::get_id() != g.closer.load()) {
        leave_exit_gate();
        return false;
    }
    return true;
}

void leave_exit_gate() {
    Gate& g = gate();
    if (g.inside.fetch_sub(1) == 1) g.inside.notify_all();
}

void close_exit_gate() {
    Gate& g = gate();
    g.closer.store(std::this_thread::get_id());
    g.closed.store(true);
}

void wait_exit_gate_empty() {
    Gate& g = gate();
    for (int now = g.inside.load(); now != 0; now = g.inside.load()) g.inside.wait(now);
}

}  // namespace korvane::lifecycle
