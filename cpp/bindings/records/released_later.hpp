#pragma once
// Values a write replaces, released once the write is complete. A release
// may run a finaliser: Python code that could find a record or list
// half-written, drop a value the write still reads, or let the GIL go, where
// a thread the interpreter ends at exit must park (runtime/gil_release.hpp)
// rather than unwind through the library's frames. So a replaced value whose
// release could run Python code is collected and released at the end,
// through run_or_park; one whose release runs none is released at once.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include <Python.h>

#include "records/native_object.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind::native {

using korvane::bind::release_now;
using korvane::bind::release_values;
using korvane::bind::releases_quietly;

// The values one write let go of, released together when it is complete (at
// the latest when the list goes). The first few sit inline: as a rule there
// are none, and a write that has some has few.
class ReleaseList {
public:
    ReleaseList() = default;
    ~ReleaseList() { release(); }
    ReleaseList(const ReleaseList&) = delete;
    ReleaseList& operator=(const ReleaseList&) = delete;

    // Takes over `value`, which a write replaced.
    [[gnu::always_inline]] void replaced(PyObject* value) {
        if (releases_quietly(value)) Py_DECREF(value);
        else add(value);
    }
    // Takes over `value`, released with the rest.
    [[gnu::noinline]] void add(PyObject* value) {
        if (count_ < kInline) {
            inline_[count_++] = value;
            return;
        }
        try {
            more_.push_back(value);
        } catch (const std::bad_alloc&) {
            // Out of memory: left for good rather than let go midway.
        }
    }
    // Releases what was collected, GIL held.
    void release() {
        if (count_ == 0) return;
        release_collected();
    }

private:
    [[gnu::noinline]] void release_collected() {
        const std::size_t count = std::exchange(count_, 0);
        std::vector<PyObject*> more = std::move(more_);
        run_or_park([&] {
            for (std::size_t i = 0; i < count; ++i) Py_DECREF(inline_[i]);
            for (PyObject* value : more) Py_DECREF(value);
            return 0;
        });
    }

    static constexpr std::size_t kInline = 8;
    PyObject* inline_[kInline];
    std::size_t count_ = 0;
    std::vector<PyObject*> more_;
};

// A ReleaseList for the life of one operation of the order codec or the
// order session, the outermost on its thread: an operation the program's code
// runs midway, on the same thread, collects into the outer one's list. The
// values are released after everything the operation holds, its locks too,
// is let go; a finaliser that calls the codec again runs an operation of its
// own.
class ReleasedAtEnd {
public:
    ReleasedAtEnd() : current_(running()), outermost_(!current_) {
        if (outermost_) current_ = &values_;
    }
    ~ReleasedAtEnd() {
        if (!outermost_) return;
        current_ = nullptr;
        values_.release();
    }
    ReleasedAtEnd(const ReleasedAtEnd&) = delete;
    ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;

    // Takes over `value`, which a write replaced: released at the end of the
    // running operation (at once outside one).
    [[gnu::always_inline]] static void replaced(PyObject* value) {
        if (releases_quietly(value)) Py_DECREF(value);
        else collect(value);
    }
    // `value` kept until the running operation ends: the program's code may
    // have made it for the call alone, and the caller's own reference may be
    // the last when it goes.
    static void keep(PyObject* value) {
        if (!detail::is_plain_value(value)) collect(Py_NewRef(value));
    }

private:
    [[gnu::noinline]] static void collect(PyObject* value) {
        if (ReleaseList* list = running()) list->add(value);
        else release_values(&value, 1);
    }
    // The thread's slot, looked up once per operation (a module's
    // thread-local costs a call to find).
    static ReleaseList*& running() {
        static thread_local ReleaseList* list = nullptr;
        return list;
    }

    ReleaseList*& current_;
    const bool outermost_;
    ReleaseList values_;
};

}  // namespace korvane::bind::native
