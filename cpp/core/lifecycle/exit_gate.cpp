#include "lifecycle/exit_gate.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "lifecycle/thread_marks.hpp"

namespace korvane::lifecycle {

thread_local ThreadMark* t_thread_mark [[gnu::tls_model("initial-exec")]] = nullptr;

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
    std::atomic<ThreadMark*> marks{nullptr};  // every mark ever made, never freed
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
void forget_other_threads();

// Gives the thread's mark back when the thread ends.
struct MarkHolder {
    ~MarkHolder() {
        ThreadMark* mark = t_thread_mark;
        if (!mark) return;
        t_thread_mark = nullptr;
        mark->exposed.store(false);
        mark->in_use.store(false);
    }
};

void forget_other_threads() {
    Gate& g = gate();
    g.inside.store(0);
    g.closed.store(false);
    g.closer.store(std::thread::id{});
    for (ThreadMark* m = g.marks.load(); m; m = m->next) {
        if (m == t_thread_mark) continue;
        m->exposed.store(false);
        m->in_use.store(false);
    }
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

ThreadMark& claim_thread_mark() {
    thread_local MarkHolder holder;  // registers the give-back at the thread's end
    Gate& g = gate();
    for (ThreadMark* m = g.marks.load(); m; m = m->next) {
        if (!m->in_use.load(std::memory_order_relaxed) && !m->in_use.exchange(true)) return *(t_thread_mark = m);
    }
    auto* made = new ThreadMark;
    made->in_use.store(true);
    made->next = g.marks.load();
    while (!g.marks.compare_exchange_weak(made->next, made)) {
    }
    return *(t_thread_mark = made);
}

int wait_until_unexposed(std::chrono::milliseconds bound, const std::function<void(const ThreadMark&)>& each_left) {
    Gate& g = gate();
    ThreadMark* own = t_thread_mark;
    auto exposed_now = [&] {
        int count = 0;
        for (ThreadMark* m = g.marks.load(); m; m = m->next) count += m != own && m->exposed.load();
        return count;
    };
    const auto until = std::chrono::steady_clock::now() + bound;
    int left = exposed_now();
    while (left != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = exposed_now();
    }
    if (left != 0 && each_left) {
        for (ThreadMark* m = g.marks.load(); m; m = m->next)
            if (m != own && m->exposed.load()) each_left(*m);
    }
    return left;
}

void wait_exit_gate_empty() {
    Gate& g = gate();
    for (int now = g.inside.load(); now != 0; now = g.inside.load()) g.inside.wait(now);
}

}  // namespace korvane::lifecycle
