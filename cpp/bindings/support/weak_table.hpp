#pragma once
// Tables kept beside the sessions, keyed weakly by them.
#include <nanobind/nanobind.h>

namespace korvane::bind::session {

namespace nb = nanobind;

// What the table in `slot` keeps for `session`; when it keeps nothing yet,
// `make()`'s value, kept from now on (of two threads making one at once, the
// first kept is the one both use). The table is a plain dict keyed by weak
// references to the sessions, each entry dropped by its key's callback once
// its session is gone, so a look-up runs no Python code: a weakref module
// table's bytecode may let the GIL go, and a daemon thread taking it back
// at exit is ended by an unwind that must not run through the library's
// frames. Made on first use under the GIL, never behind a C++ static's guard,
// which a thread waiting for it would hold the GIL through. GIL held.
template <typename Make>
nb::object kept_beside(PyObject*& slot, nb::handle session, Make make) {
    if (!slot) {
        PyObject* made = PyDict_New();
        if (!made) throw nb::python_error();
        if (!slot) slot = made;  // held for the life of the process
        else Py_DECREF(made);
    }
    // A weak reference without a callback is the session's shared one: a cheap key to look up by.
    nb::object probe = nb::steal(PyWeakref_NewRef(session.ptr(), nullptr));
    if (!probe.is_valid()) throw nb::python_error();
    if (PyObject* held = PyDict_GetItemWithError(slot, probe.ptr())) return nb::borrow(held);
    if (PyErr_Occurred()) throw nb::python_error();
    nb::object value = make();
    nb::object drop = nb::steal(PyObject_GetAttrString(slot, "__delitem__"));
    if (!drop.is_valid()) throw nb::python_error();
    nb::object key = nb::steal(PyWeakref_NewRef(session.ptr(), drop.ptr()));
    if (!key.is_valid()) throw nb::python_error();
    PyObject* kept = PyDict_SetDefault(slot, key.ptr(), value.ptr());
    if (!kept) throw nb::python_error();
    return nb::borrow(kept);
}

}  // namespace korvane::bind::session
