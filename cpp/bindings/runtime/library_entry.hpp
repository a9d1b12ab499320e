#pragma once
// The one door into the library: every way in (a method object's call, a
// slot of the library's own types, a receive thread taking the GIL) passes a
// LibraryEntry, which marks the thread exposed (lifecycle/thread_marks.hpp);
// the parking helpers (run_or_park, GilRelease) cover it while the program's
// code runs or the GIL is let go, and expose it again after. The exit hook
// waits, for a bounded time, until no thread is exposed.
//
// With KORVANE_EXPOSURE_LOG set to a file, the process checks the rule the
// design rests on: no Python code runs while a thread is exposed (it could
// let the GIL go there). Each thread that enters gets a profile function that
// appends "<way in> ran <function> (<file>:<line>)" to the file once per
// pair; the test suite fails on any line.
#include <Python.h>

#include <unistd.h>

#include "cpython/interpreter.hpp"
#include "lifecycle/exit_gate.hpp"
#include "lifecycle/thread_marks.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

[[noreturn]] inline void park_until_exit() noexcept {
    for (;;) ::pause();
}

// The cyclic collector is off while a thread is exposed: a collection runs
// finalisers and weak references' callbacks, the program's code, and one that
// is due runs wherever the interpreter checks for signals, which str() and
// repr() of any object do (from 3.12), as an allocation does up to 3.11. It
// is turned back on, if it was on, whenever the thread is covered; both
// happen with the GIL held, so the program's code only ever sees its own
// setting.
inline void expose_thread(lifecycle::ThreadMark& mark) noexcept {
    mark.collector_was_on = PyGC_Disable() != 0;
    lifecycle::expose(mark);
}
inline void cover_thread(lifecycle::ThreadMark& mark) noexcept {
    lifecycle::cover(mark);
    if (mark.collector_was_on) PyGC_Enable();
}

namespace exposure {

// Whether the process checks exposures (KORVANE_EXPOSURE_LOG set), read as
// the module loads.
extern const bool g_checked;
inline bool checked() { return g_checked; }
// GIL held: gives the calling thread the checking profile function, once.
void watch_this_thread();
// GIL held, at a module's import: reports any collection that starts while
// a thread is exposed, whether or not it finds a finaliser to run.
void watch_collections();
// Appends one line to the log (once per text).
void report(const char* line);

}  // namespace exposure

class LibraryEntry {
public:
    // `by` names the way in for the exposure log; static text.
    explicit LibraryEntry(const char* by) noexcept : mark_(lifecycle::this_thread_mark()) {
        was_exposed_ = mark_.exposed.load(std::memory_order_relaxed);
        if (was_exposed_) return;
        expose_thread(mark_);
        if (exposure::checked()) {
            previous_by_ = mark_.entered_by;
            mark_.entered_by = by;
            exposure::watch_this_thread();
        }
    }
    ~LibraryEntry() {
        if (was_exposed_) return;
        if (exposure::checked()) mark_.entered_by = previous_by_;
        cover_thread(mark_);
    }
    LibraryEntry(const LibraryEntry&) = delete;
    LibraryEntry& operator=(const LibraryEntry&) = delete;

private:
    lifecycle::ThreadMark& mark_;
    bool was_exposed_;
    const char* previous_by_ = nullptr;
};

// Covers an exposed thread for the scope of a call that catches the unwind
// (the program's code) or a wait with the GIL let go; `uncover` exposes it
// again.
class Covered {
public:
    Covered() noexcept
        : mark_(lifecycle::this_thread_mark()), was_exposed_(mark_.exposed.load(std::memory_order_relaxed)) {
        if (was_exposed_) cover_thread(mark_);
    }
    void uncover() noexcept {
        if (was_exposed_) expose_thread(mark_);
    }

private:
    lifecycle::ThreadMark& mark_;
    bool was_exposed_;
};

// A slot function of the library's own types, passed through the door.
template <auto Slot, NameText By>
struct Guarded;

template <typename Result, typename... Args, Result (*Slot)(Args...), NameText By>
struct Guarded<Slot, By> {
    static Result call(Args... args) {
        const LibraryEntry entry(By.chars);
        return Slot(args...);
    }
};

}  // namespace korvane::bind
