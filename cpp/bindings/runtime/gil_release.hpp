#pragma once
// The one way the bindings release the GIL around blocking work. While the
// interpreter finalizes, CPython ends a thread that takes the GIL back with a
// forced unwind; unwinding through C++ frames (a destructor, a noexcept
// function, nanobind's dispatch) aborts the process. So no thread may still
// be waiting for the GIL when finalization begins, and none may ask after:
// - an exit hook closes a process-wide gate, lets the threads already waiting
//   have the GIL (finalization has not begun yet), and from then on every
//   thread but the exiting one parks instead of taking the GIL back;
// - a thread the gate does not cover (an I/O thread) checks for finalization
//   and, should it begin while the thread waits, stops the unwind and parks.
// A parked thread stays parked until the process ends.
#include <cxxabi.h>
#include <unistd.h>

#include <nanobind/nanobind.h>

#include "lifecycle/exit_gate.hpp"
#include "lifecycle/forced_unwind.hpp"
#include "lifecycle/openssl_work.hpp"

namespace korvane::bind {

namespace nb = nanobind;

inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

[[noreturn]] inline void park_until_exit() noexcept {
    for (;;) ::pause();
}

// Runs `take` (which takes the GIL), or parks when finalization has begun or
// begins while the thread waits (the forced unwind has then passed only the
// interpreter's own C frames). Not for use inside a catch block: a forced
// unwind caught there ends the process.
template <typename Take>
KORVANE_CATCHES_FORCED_UNWIND void take_gil_or_park(Take take) noexcept {
    if (interpreter_finalizing()) park_until_exit();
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
// null with the Python error set.
template <typename Call>
KORVANE_CATCHES_FORCED_UNWIND PyObject* run_or_park(Call call) noexcept {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    }
}

// callable(args...) through run_or_park.
template <typename... Args>
nb::object call_or_park(nb::handle callable, Args... args) {
    PyObject* raw[] = {nullptr, nb::handle(args).ptr()...};  // the first slot is the interpreter's to use
    constexpr std::size_t count = sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyObject* result = run_or_park([&] { return PyObject_Vectorcall(callable.ptr(), raw + 1, count, nullptr); });
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// The exit hook: runs on the exiting thread with the GIL held, before
// finalization. Daemon threads still running keep what they hold (a parked
// one for good): nanobind would report those objects as leaked when the
// modules go, so its report is kept for exits with no other thread left.
inline void close_gate_for_exit() {
    lifecycle::close_exit_gate();
    PyThreadState* state = PyEval_SaveThread();
    lifecycle::wait_exit_gate_empty();
    lifecycle::stop_openssl_work();
    PyEval_RestoreThread(state);
    try {
        if (nb::cast<long>(nb::module_::import_("threading").attr("active_count")()) > 1) nb::set_leak_warnings(false);
    } catch (nb::python_error&) {
        // threading already gone: the report stays on.
    }
}

// GIL held. Registers the exit hook once per process.
inline void arm_exit_gate() {
    if (!lifecycle::claim_exit_gate()) return;
    try {
        nb::module_::import_("atexit").attr("register")(nb::cpp_function(&close_gate_for_exit));
    } catch (nb::python_error&) {
        // Only when the interpreter already exits: the gate is of no use then.
    }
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
        if (!lifecycle::enter_exit_gate()) park_until_exit();
        take_back_gil(state_);
        lifecycle::leave_exit_gate();
    }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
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
        static PyObject* const pause =
            nb::module_::import_("builtins").attr("eval")("lambda: None", nb::dict()).release().ptr();
        PyObject* result = run_or_park([] { return PyObject_CallNoArgs(pause); });
        if (!result) throw nb::python_error();
        Py_DECREF(result);
    }

private:
    static constexpr unsigned kEvery = 256;
    unsigned count_ = 0;
};

}  // namespace korvane::bind
