#pragma once
// The interpreter's operations on objects whose code may be the program's (a
// record or row it made or replaced, a mapping it handed in): an attribute
// read or write, an item, repr(). Each runs through run_or_park, since that
// code may let the GIL go (runtime/gil_release.hpp).
#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"

namespace korvane::bind {

// The new reference `call` answers, made through run_or_park; raises the
// Python error it leaves when null.
template <typename Call>
nb::object parked(Call call) {
    PyObject* result = run_or_park(call);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// object.<name>
inline nb::object attr_parked(nb::handle object, nb::handle name) {
    return parked([&] { return PyObject_GetAttr(object.ptr(), name.ptr()); });
}

// object.<name> = value
inline void set_attr_parked(nb::handle object, nb::handle name, nb::handle value) {
    if (run_or_park([&] { return PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()); }) != 0)
        throw nb::python_error();
}

// object[key]
inline nb::object item_parked(nb::handle object, nb::handle key) {
    return parked([&] { return PyObject_GetItem(object.ptr(), key.ptr()); });
}

// object[key] = value
inline void set_item_parked(nb::handle object, nb::handle key, nb::handle value) {
    if (run_or_park([&] { return PyObject_SetItem(object.ptr(), key.ptr(), value.ptr()); }) != 0)
        throw nb::python_error();
}

// repr(value)
inline nb::object repr_parked(nb::handle value) {
    return parked([&] { return PyObject_Repr(value.ptr()); });
}

}  // namespace korvane::bind
