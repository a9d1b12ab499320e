#pragma once
// The values a write of the order codec replaces, released once the whole
// operation is complete. A release may run a finaliser: Python code that
// could find a record half-written, drop a value the operation still reads,
// or let the GIL go, where a thread the interpreter ends at exit must park
// (runtime/gil_release.hpp) rather than unwind through the codec. A text or
// number is released at once: its release runs no Python code.
#include <new>
#include <vector>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"

namespace korvane::bind::trade {

// True for a value whose release runs no Python code.
[[gnu::always_inline]] inline bool releases_quietly(PyObject* value) {
    const PyTypeObject* type = Py_TYPE(value);
    return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type;
}

// Releases `values`, GIL held, through run_or_park.
inline void release_values(PyObject* const* values, std::size_t count) {
    korvane::bind::run_or_park([&] {
        for (std::size_t i = 0; i < count; ++i) Py_DECREF(values[i]);
        return 0;
    });
}

// For the life of one operation, the outermost on its thread (an operation
// the program's code runs midway, on the same thread, collects into the
// outer one's list). The values are released after everything the operation
// holds, its locks too, is let go; a finaliser that calls the codec again
// runs an operation of its own.
class ReleasedAtEnd {
public:
    ReleasedAtEnd() : outermost_(!current_) {
        if (outermost_) current_ = &values_;
    }
    ~ReleasedAtEnd() {
        if (!outermost_) return;
        current_ = nullptr;
        if (!values_.empty()) release_values(values_.data(), values_.size());
    }
    ReleasedAtEnd(const ReleasedAtEnd&) = delete;
    ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;

    // Takes over `value`, which a write replaced: released at the end of the
    // running operation (at once outside one, or when there is no memory to
    // note it).
    [[gnu::always_inline]] static void replaced(PyObject* value) {
        if (releases_quietly(value)) Py_DECREF(value);
        else collect(value);
    }
    // `value` kept until the running operation ends: the program's code may
    // have made it for the call alone.
    static void keep(nanobind::handle value) { replaced(Py_NewRef(value.ptr())); }

private:
    [[gnu::noinline]] static void collect(PyObject* value) {
        if (current_) {
            try {
                current_->push_back(value);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        release_values(&value, 1);
    }

    static inline thread_local std::vector<PyObject*>* current_ = nullptr;
    const bool outermost_;
    std::vector<PyObject*> values_;
};

}  // namespace korvane::bind::trade
