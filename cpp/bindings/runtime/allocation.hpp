#pragma once
// The one way the bindings make objects the collector tracks (tuples, lists,
// dicts, records). Where such an allocation can start a collection
// (cpython/interpreter.hpp), the collection runs the program's
// finalisers inside the caller; one may let the GIL go, and at exit the
// interpreter then ends the thread with a forced unwind, which must not
// cross the library's frames: the allocation is made through run_or_park.
// Elsewhere it is a plain call. Either way nothing of the library's is left
// half-written across it: an object is allocated before the writes it takes
// and joins the collector after them.
#include <array>
#include <cstddef>
#include <utility>

#include <nanobind/nanobind.h>

#include "cpython/interpreter.hpp"
#include "runtime/gil_release.hpp"

namespace korvane::bind {

namespace nb = nanobind;

// `make()`, which allocates a tracked object and runs no other Python code,
// holding nothing with a destructor: what it answers (null with the Python
// error set when it fails).
template <typename Make>
[[gnu::always_inline]] inline auto tracked_new(Make make) {
    if constexpr (cpython::kAllocationCollects) return run_or_park(make);
    else return make();
}

// New references; null with the Python error set.
inline PyObject* new_list(Py_ssize_t size) {
    return tracked_new([size] { return PyList_New(size); });
}
inline PyObject* new_tuple(Py_ssize_t size) {
    return tracked_new([size] { return PyTuple_New(size); });
}
inline PyObject* new_dict() {
    return tracked_new([] { return PyDict_New(); });
}

// As new_list / new_dict, for nanobind's types; throws when out of memory.
inline nb::list empty_list() {
    PyObject* made = new_list(0);
    if (!made) throw nb::python_error();
    return nb::steal<nb::list>(made);
}
inline nb::dict empty_dict() {
    PyObject* made = new_dict();
    if (!made) throw nb::python_error();
    return nb::steal<nb::dict>(made);
}

// A tuple of `values` (Python objects, or C++ values nanobind turns into
// texts, numbers and flags, which the collector does not track), made once
// they are: for nb::make_tuple.
template <typename... Values>
nb::tuple tuple_of(Values&&... values) {
    std::array<nb::object, sizeof...(Values)> items{nb::cast(std::forward<Values>(values))...};
    PyObject* made = new_tuple(static_cast<Py_ssize_t>(sizeof...(Values)));
    if (!made) throw nb::python_error();
    for (std::size_t i = 0; i < sizeof...(Values); ++i)
        PyTuple_SET_ITEM(made, static_cast<Py_ssize_t>(i), items[i].release().ptr());
    return nb::steal<nb::tuple>(made);
}

}  // namespace korvane::bind
