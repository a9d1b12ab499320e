#pragma once
// A table of C++ calls that a module publishes on one of its classes, so that
// another module calls them on that class's own objects without attribute
// look-ups or method dispatch through the interpreter in between. The table
// sits in a capsule, named for its kind, under the class's
// `__korvane_calls__`; each kind of table starts with the class it is for.
#include <nanobind/nanobind.h>

#include "runtime/names.hpp"

namespace korvane::bind {

// The table of kind `Calls` (its capsule named `capsule_name`) when `object`
// is of exactly the class that published it, else null. GIL held.
template <class Calls>
const Calls* published_calls(nanobind::handle object, const char* capsule_name) {
    PyTypeObject* type = Py_TYPE(object.ptr());
    static const Calls* known = nullptr;  // a raw pointer into the publishing module, kept for the process
    if (known && known->type == type) return known;
    PyObject* capsule = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), interned<"__korvane_calls__">().ptr());
    const auto* calls = capsule && PyCapsule_IsValid(capsule, capsule_name)
                            ? static_cast<const Calls*>(PyCapsule_GetPointer(capsule, capsule_name))
                            : nullptr;
    Py_XDECREF(capsule);
    if (!calls || calls->type != type) {  // a subclass inherits the table but may change what it calls
        PyErr_Clear();
        return nullptr;
    }
    known = calls;
    return calls;
}

}  // namespace korvane::bind
