#pragma once
// The one way the bindings make objects the collector tracks (tuples, lists,
// dicts). No collection runs inside one while a thread is exposed (the
// collector is off then, runtime/library_entry.hpp); an object is still
// allocated before the writes it takes and joins the collector after them,
// so a collection the program's code runs finds nothing of the library's
// half-written.
#include <array>
#include <cstddef>
#include <utility>

#include <nanobind/nanobind.h>

namespace korvane::bind {

namespace nb = nanobind;

// An empty list or dict; throws when out of memory.
inline nb::list empty_list() {
    PyObject* made = PyList_New(0);
    if (!made) throw nb::python_error();
    return nb::steal<nb::list>(made);
}
inline nb::dict empty_dict() {
    PyObject* made = PyDict_New();
    if (!made) throw nb::python_error();
    return nb::steal<nb::dict>(made);
}

// A tuple of `values` (Python objects, or C++ values nanobind turns into
// texts, numbers and flags, which the collector does not track), made once
// they are: for nb::make_tuple.
template <typename... Values>
nb::tuple tuple_of(Values&&... values) {
    std::array<nb::object, sizeof...(Values)> items{nb::cast(std::forward<Values>(values))...};
    PyObject* made = PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Values)));
    if (!made) throw nb::python_error();
    for (std::size_t i = 0; i < sizeof...(Values); ++i)
        PyTuple_SET_ITEM(made, static_cast<Py_ssize_t>(i), items[i].release().ptr());
    return nb::steal<nb::tuple>(made);
}

}  // namespace korvane::bind
