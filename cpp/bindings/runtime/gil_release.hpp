#pragma once
// The one way the bindings release the GIL around blocking work. Up to
// CPython 3.13, the interpreter ends a thread that takes the GIL back while it
// finalizes with a forced unwind; unwinding through C++ frames (a destructor,
// a noexcept function, nanobind's dispatch) aborts the process. So:
// - a thread takes the GIL back where the unwind, should it come, is caught
//   right above the interpreter's frames and the thread parks instead;
// - a thread that cannot catch it there (one inside a catch block, or
//   unwinding from an exception: a second exception in flight ends the
//   process) goes through a process-wide gate, which an exit hook closes: it
//   lets the threads already waiting have the GIL (finalization has not
//   begun yet), and from then on such a thread parks instead of taking it;
// - Python code the library calls, which may let the GIL go on its own, is
//   called through run_or_park, which catches the unwind the same way.
// A parked thread stays parked until the process ends. From 3.14 the
// interpreter parks such threads itself and unwinds nothing: the gate stays
// open (cpython/interpreter.hpp).
#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>
#include <type_traits>

#include <nanobind/nanobind.h>

#include "cpython/interpreter.hpp"
#include "lifecycle/exit_gate.hpp"
#include "lifecycle/forced_unwind.hpp"
#include "lifecycle/openssl_work.hpp"
#include "runtime/library_entry.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

namespace nb = nanobind;

inline bool interpreter_finalizing() { return cpython::finalizing(); }

// Runs `take` (which takes the GIL), or parks when finalization has begun or
// begins while the thread waits (the forced unwind has then passed only the
// interpreter's own C frames). Not for use inside a catch block: a forced
// unwind caught there ends the process.
template <typename Take>
KORVANE_CATCHES_FORCED_UNWIND void take_gil_or_park(Take take) noexcept {
    if (cpython::kEndsThreadsAtExit && interpreter_finalizing()) park_until_exit();
    try {
        take();
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

inline void take_back_gil(PyThreadState* state) noexcept {
    take_gil_or_park([state] { PyEval_RestoreThread(state); });
}

// Calls Python code that may let the GIL go and take it back on its own (a
// callback of the user's that writes a file, a lock or queue wait), GIL held.
// Should finalization begin meanwhile, the thread is ended with a forced
// unwind as it takes the GIL back, which must not reach a C++ frame: the
// thread parks here, where only the interpreter's frames lie between. `call`
// makes the raw call and holds nothing with a destructor. A new reference, or
// null with the Python error set (or whatever `call` answers: a status).
// The thread is covered meanwhile (runtime/library_entry.hpp).
template <typename Call>
KORVANE_CATCHES_FORCED_UNWIND std::invoke_result_t<Call> run_or_park(Call call) noexcept {
    Covered covered;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            call();
            covered.uncover();
        } else {
            auto result = call();
            covered.uncover();
            return result;
        }
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

// How long exit waits for threads running the library's own code (which runs
// no Python code that waits) to reach a place that parks them.
inline constexpr std::chrono::milliseconds kExposedAtExitBound{2000};

// Set when the interpreter had no room for stop_openssl_work_at_exit (below):
// the exit hook stops the work then.
inline bool g_openssl_stopped_by_hook = false;

// The exit hook: runs on the exiting thread with the GIL held, before
// finalization. Daemon threads still running keep what they hold (a parked
// one for good): nanobind would report those objects as leaked when the
// modules go, so its report is kept for exits with no other thread left.
inline void close_gate_for_exit() {
    if constexpr (cpython::kEndsThreadsAtExit) lifecycle::close_exit_gate();
    PyThreadState* state = PyEval_SaveThread();
    lifecycle::wait_exit_gate_empty();
    if constexpr (cpython::kEndsThreadsAtExit) {
        lifecycle::wait_until_unexposed(kExposedAtExitBound, [](const lifecycle::ThreadMark& mark) {
            if (!exposure::checked()) return;
            std::string line = std::string(mark.entered_by ? mark.entered_by : "?") + " was still exposed at exit";
            exposure::report(line.c_str());
        });
    }
    if (g_openssl_stopped_by_hook) lifecycle::stop_openssl_work();
    PyEval_RestoreThread(state);
    try {
        if (nb::cast<long>(nb::module_::import_("threading").attr(interned<"active_count">())()) > 1)
            nb::set_leak_warnings(false);
    } catch (nb::python_error&) {
        // threading already gone: the report stays on.
    }
}

// OpenSSL frees its state in an exit handler of its own, after the
// interpreter has ended: work inside it is stopped once every exit hook of the
// program has run (one may still join a thread that signs), and before that
// handler.
inline void stop_openssl_work_at_exit() { lifecycle::stop_openssl_work(); }

// 3.10: keeps the interpreter's state until no thread waits for the GIL any
// more as the interpreter ends (runtime/gil_waiters.cpp). GIL held.
void hold_state_for_gil_waiters();

// GIL held. Registers the exit hooks once per process.
inline void arm_exit_gate() {
    if (!lifecycle::claim_exit_gate()) return;
    // The interpreter has room for 32 such handlers: with none left, the exit hook stops the work.
    g_openssl_stopped_by_hook = Py_AtExit(&stop_openssl_work_at_exit) != 0;
    try {
        nb::module_::import_("atexit").attr(interned<"register">())(nb::cpp_function(&close_gate_for_exit));
    } catch (nb::python_error&) {
        // Only when the interpreter already exits: the gate is of no use then.
    }
    if constexpr (cpython::kFreesStateUnderGilWaiters) hold_state_for_gil_waiters();
}

// Scoped release for the threads that call into the library, also usable as
// nb::call_guard<GilRelease>.
class GilRelease {
public:
    // A thread that holds the GIL once finalization has begun is the one
    // finalizing (no other may take it then): it always takes the GIL back.
    GilRelease() : finalizer_(interpreter_finalizing()) {
        if (!finalizer_) arm_exit_gate();
        state_ = PyEval_SaveThread();
    }
    ~GilRelease() {
        if (finalizer_) {
            PyEval_RestoreThread(state_);
            return;
        }
        // Any other thread takes the GIL back where the unwind is caught, so
        // the gate holds back none of it: a program's own exit hook that
        // stops and joins a thread busy in the library sees it finish.
        if (!gated()) {
            take_back_gil(state_);
        } else {
            if (!lifecycle::enter_exit_gate()) park_until_exit();
            take_back_gil(state_);
            lifecycle::leave_exit_gate();
        }
        covered_.uncover();
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    // A thread that could not catch the unwind: a caught exception is being
    // handled (a second one caught ends the process) or one is in flight.
    static bool gated() {
        if constexpr (!cpython::kEndsThreadsAtExit) return false;
        return abi::__cxa_current_exception_type() != nullptr || std::uncaught_exceptions() != 0;
    }

    Covered covered_;  // first: covers the thread before the GIL goes
    bool finalizer_;
    PyThreadState* state_ = nullptr;
};

// The GIL let go for work inside OpenSSL, which the process's exit waits for
// (lifecycle/openssl_work.hpp).
struct OpenSslGilRelease {
    GilRelease release;
    lifecycle::OpenSslWork openssl;
};

// For a long loop that makes Python objects but runs no Python code of its
// own (converting the rows of a long answer): the interpreter switches
// threads only between bytecodes, so without a break now and then every other
// thread, the connections' receive threads too, waits until the loop ends.
// Call once per item; every kEvery items a Python function that does nothing
// runs, where a thread that has waited for the GIL (the switch interval, 5 ms
// by default) gets it. Letting the GIL go and taking it straight back does
// not do: the waiting thread rarely gets in, and from Python 3.13 never.
class GilBreaks {
public:
    void operator()() {
        if (++count_ % kEvery != 0) return;
        // Held for the life of the process; its globals are its own, not the caller's.
        static PyObject* const pause = [] {
            nb::object code = nb::steal(Py_CompileString("lambda: None", "<gil break>", Py_eval_input));
            if (!code.is_valid()) throw nb::python_error();
            nb::dict globals;
            PyObject* made = run_or_park([&] { return PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()); });
            if (!made) throw nb::python_error();
            return made;
        }();
        PyObject* result = run_or_park([] { return PyObject_CallNoArgs(pause); });
        if (!result) throw nb::python_error();
        Py_DECREF(result);
    }

private:
    static constexpr unsigned kEvery = 256;
    unsigned count_ = 0;
};

}  // namespace korvane::bind
