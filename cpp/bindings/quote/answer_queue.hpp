#pragma once
// The feeds' answer queues: queue.SimpleQueue, an unbounded first-in-first-out
// queue safe between two threads whose get waits at most N seconds and fails
// with queue.Empty. It is written in C: queue.Queue would run Python code in
// every put and get, which a thread ended at exit could not leave safely.
#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

// The queue's class and its time-out error, looked up at first use under the
// GIL and held for the life of the process. The import may run the module's
// code and let the GIL go: a second thread may look up meanwhile, the first
// stored wins.
struct AnswerQueueTypes {
    PyObject* queue;
    PyObject* empty;
};

inline const AnswerQueueTypes& answer_queue_types() {
    static AnswerQueueTypes* found = nullptr;
    if (found) return *found;
    PyObject* module = run_or_park([] { return PyImport_ImportModule("queue"); });
    if (!module) throw nb::python_error();
    nb::object queue_module = nb::steal(module);
    nb::object queue = queue_module.attr(interned<"SimpleQueue">());
    nb::object empty = queue_module.attr(interned<"Empty">());
    if (!found) found = new AnswerQueueTypes{queue.release().ptr(), empty.release().ptr()};
    return *found;
}

// A new, empty answer queue.
inline nb::object new_answer_queue() { return call_or_park(nb::handle(answer_queue_types().queue)); }

}  // namespace korvane::bind::quote
