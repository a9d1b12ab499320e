#pragma once
// Letting go of references without running the program's code while the
// thread is exposed (runtime/library_entry.hpp): the last release of an
// object runs its finaliser, and the program's code may have dropped every
// other reference while the library held one.
#include <cstddef>
#include <utility>

#include <Python.h>
#include <nanobind/nanobind.h>

#include "cpython/interpreter.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind {

[[gnu::noinline]] inline bool is_plain_non_text(PyObject* value) {
    const PyTypeObject* type = Py_TYPE(value);
    return type == &PyLong_Type || type == &PyFloat_Type || value == Py_None || type == &PyBool_Type;
}

// A value that can hold no other object (an atom): its release runs no
// Python code, and a record holding only such values can form no reference
// cycle. Texts, most values, take one comparison; the other types are looked
// at out of line, where the compiler can't fold all five comparisons into
// every call.
inline bool is_plain_value(PyObject* value) { return Py_TYPE(value) == &PyUnicode_Type || is_plain_non_text(value); }

// True when letting go of `value` now runs no Python code: something else
// still holds it (under the GIL no one can drop that reference meanwhile),
// or it is an atom.
[[gnu::always_inline]] inline bool releases_quietly(PyObject* value) {
    return Py_REFCNT(value) > 1 || is_plain_value(value);
}

// Releases `values`, GIL held, through run_or_park.
inline void release_values(PyObject* const* values, std::size_t count) {
    run_or_park([&] {
        for (std::size_t i = 0; i < count; ++i) Py_DECREF(values[i]);
        return 0;
    });
}

// Lets go of `value` (may be null) now, through run_or_park when that may
// run Python code.
[[gnu::always_inline]] inline void release_now(PyObject* value) {
    if (!value) return;
    if (releases_quietly(value)) Py_DECREF(value);
    else release_values(&value, 1);
}

// Drops the pending Python error, if any, as PyErr_Clear() does, but lets it
// go through release_now: an error the program's code raised holds, in its
// traceback, frames whose locals are the program's.
inline void drop_error() {
    for (PyObject* part : cpython::take_error().parts) release_now(part);
}

// A reference the library owns to a value of the program's: read from an
// object or container the program can reach (an attribute, an item), or made
// by its code (a call's result). It lets go through release_now. A handle,
// not an object: it becomes a plain nb::object only by object(), where the
// reference is handed on (returned to the interpreter, stored where releases
// go through the helpers), so no local drops a reference of the program's
// plainly, and the compiler refuses one kept in a plain nb::object.
class Owned : public nanobind::handle {
public:
    Owned() = default;
    Owned(nanobind::object&& value) noexcept : handle(value.release()) {}
    Owned(const Owned& other) : handle(other) { inc_ref(); }
    Owned(Owned&& other) noexcept : handle(other) { other.m_ptr = nullptr; }
    // The value replaced goes with `other`, once this one is written.
    Owned& operator=(Owned other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~Owned() { release_now(m_ptr); }

    // A new reference, or null with the Python error set, taken over.
    static Owned steal(PyObject* value) noexcept {
        Owned owned;
        owned.m_ptr = value;
        return owned;
    }

    // The reference, handed on as a plain object.
    nanobind::object object() && { return nanobind::steal(std::exchange(m_ptr, nullptr)); }
    nanobind::object object() const& { return nanobind::borrow(*this); }
    // The reference, handed on raw.
    nanobind::handle release() noexcept { return std::exchange(m_ptr, nullptr); }

    // An attribute of the program's value is read or written through the
    // helpers (attribute<>, set_attribute), never nanobind's accessor.
    template <typename Key>
    void attr(Key&&) const = delete;
};

}  // namespace korvane::bind
