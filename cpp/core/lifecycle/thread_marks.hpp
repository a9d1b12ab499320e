#pragma once
// Which threads are inside the library where Python code would end them at
// exit unsafely. A thread is "exposed" while it runs the library's own code
// with the interpreter's lock, outside the places that catch the forced
// unwind (a call made through the parking helpers, a wait with the lock let
// go): were Python code to run there and let the lock go, a thread taking it
// back once the interpreter finalizes would be ended right there, unwinding
// through the library's frames. The rule is that no Python code runs while
// exposed (checked over the test suite); the exit hook also waits, for a
// bounded time, until no thread is exposed, which covers a thread caught
// running such code as exit begins. Process-wide, one mark per thread.
#include <atomic>
#include <chrono>
#include <functional>

namespace korvane::lifecycle {

struct ThreadMark {
    std::atomic<bool> exposed{false};
    // The way in the thread took, for the exposure check (static text);
    // written and read by the thread itself, and by the exit hook only for a
    // thread it gave up waiting for.
    const char* entered_by = nullptr;
    // The bindings' own: whether the interpreter's cyclic collector was on
    // when the thread was last exposed (it is off while a thread is).
    bool collector_was_on = false;
    std::atomic<bool> in_use{false};
    ThreadMark* next = nullptr;
};

// The calling thread's mark: every way into the library and every parking
// helper reads it, so it is one pointer in the static TLS block (a load off
// the thread pointer, with no call); made at the thread's first use and
// given back, for another thread to reuse, when the thread ends.
extern thread_local ThreadMark* t_thread_mark [[gnu::tls_model("initial-exec")]];
ThreadMark& claim_thread_mark();
inline ThreadMark& this_thread_mark() {
    ThreadMark* mark = t_thread_mark;
    return mark ? *mark : claim_thread_mark();
}

// Written by the thread itself; the exit hook only samples them.
inline void expose(ThreadMark& mark) { mark.exposed.store(true, std::memory_order_relaxed); }
inline void cover(ThreadMark& mark) { mark.exposed.store(false, std::memory_order_relaxed); }

// The exiting thread: waits until no other thread is exposed, at most `bound`. Answers how many still were; `each_left`
// sees their marks.
int wait_until_unexposed(std::chrono::milliseconds bound, const std::function<void(const ThreadMark&)>& each_left = {});

}  // namespace korvane::lifecycle
