#pragma once
// Tables kept beside the sessions, keyed weakly by them.
#include <nanobind/nanobind.h>

namespace korvane::bind::session {

namespace nb = nanobind;

// A weakref.WeakKeyDictionary held in `slot` for the life of the process,
// made on first use under the GIL. Not a function-local static: its guard
// would stay held while the making runs Python code, which may hand the GIL
// to another first user, who would then wait on the guard holding the GIL.
// Of two threads making one at once, the first kept is the one used.
inline nb::handle weak_table(PyObject*& slot) {
    if (!slot) {
        nb::object made = nb::module_::import_("weakref").attr("WeakKeyDictionary")();
        if (!slot) slot = made.release().ptr();
    }
    return slot;
}

}  // namespace korvane::bind::session
