#pragma once
// The push callback a feed's record goes to, read anew for every package
// (a callback may be replaced at any time, even from inside another one):
// the session object's own dictionary first, where the session keeps its
// callbacks, then the usual attribute look-up. The dictionary's answer is
// remembered per name while the dictionary is unchanged (a callback set or
// replaced changes it), so a package of the same kind costs no probe.
#include <nanobind/nanobind.h>

#include "support/namespace_names.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

class PushCallbacks {
public:
    explicit PushCallbacks(nb::handle self)
        : self_(self), fields_(nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr))) {
        if (!fields_.is_valid()) nb::raise_python_error();
    }

    // The callback named by `name` (an interned text), `seen` remembering the
    // last one found under that name; None when there is none to call.
    nb::object operator()(PyObject* name, NamespaceName& seen) const {
        PyObject* found = seen.find(fields_.ptr(), name);
        if (found) return nb::borrow(found);
        if (PyErr_Occurred()) nb::raise_python_error();
        PyObject* inherited = PyObject_GetAttr(self_.ptr(), name);
        if (!inherited) nb::raise_python_error();
        return nb::steal(inherited);
    }

private:
    nb::handle self_;
    nb::object fields_;
};

// Calls `callback` with the record it is given.
inline void deliver(nb::handle callback, nb::handle record) {
    PyObject* result = PyObject_CallOneArg(callback.ptr(), record.ptr());
    if (!result) nb::raise_python_error();
    Py_DECREF(result);
}

}  // namespace korvane::bind::session
