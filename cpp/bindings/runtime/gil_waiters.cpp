// 3.10 frees the interpreter's state at the end of finalization while a
// daemon thread may still wait for the GIL, and such a thread reads that
// state when its wait times out: the process crashed as it lingered in its
// exit handlers (cpython::kFreesStateUnderGilWaiters). So the state outlives
// every such thread: each, its wait timed out, sees the interpreter
// finalizing and ends, and the exiting thread holds the GIL throughout, so
// none starts waiting anew. Done as the interpreter's own dictionary goes, the
// last step before its state is freed.
#include <Python.h>

#include <chrono>

#include "cpython/interpreter.hpp"
#include "lifecycle/lock_waiters.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/owned.hpp"

namespace korvane::bind {

namespace {

// A thread that gets no processor for this long is given up on; one that
// runs without waiting for the GIL (computing, maybe) is waited for less.
constexpr std::chrono::milliseconds kBound{2000};
constexpr std::chrono::milliseconds kRunnableBound{200};
constexpr const char* kName = "korvane.gil_waiters";

const cpython::Extent& runtime_state() {
    static const cpython::Extent extent = cpython::runtime_state();
    return extent;
}

void wait_for_gil_waiters(PyObject*) {
    const cpython::Extent& runtime = runtime_state();
    if (cpython::finalizing())
        lifecycle::wait_until_none_waiting_within(runtime.begin, runtime.size, kBound, kRunnableBound);
}

}  // namespace

void hold_state_for_gil_waiters() {
    const cpython::Extent& runtime = runtime_state();
    if (!runtime.begin) return;
    PyObject* hold = PyCapsule_New(const_cast<cpython::Extent*>(&runtime), kName, &wait_for_gil_waiters);
    PyObject* dict = hold ? PyInterpreterState_GetDict(PyInterpreterState_Get()) : nullptr;
    if (!dict || PyDict_SetItemString(dict, kName, hold) != 0) drop_error();
    Py_XDECREF(hold);
}

}  // namespace korvane::bind
