#pragma once
// The first and last steps of every compiled module's set-up.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"

namespace korvane::bind {

// Refuses, with ImportError, to define the module a second time in the
// process (imported again once its sys.modules entry is gone): nanobind keeps
// the classes of the first definition for the process, and a second one
// cannot register them again. Call first in every module that defines a
// class with nanobind; modules made only of Python-level classes import again.
inline void begin_module(nanobind::module_& m) {
    // One flag per module: each module is a library of its own, its symbols hidden.
    static bool defined = false;
    if (defined)
        throw nanobind::import_error((nanobind::cast<std::string>(m.attr("__name__")) +
                                      " is defined once per process: it cannot be imported again")
                                         .c_str());
    defined = true;
}

// Gives the module's operations their signatures, arms the exit hook, gives
// nanobind the package's exception mapping and, with the exposure check on,
// watches the collections. The hook must be in place
// before the first object of the module exists: a daemon thread may hold one
// at exit without ever having let the GIL go in the library, and nanobind
// would report it as leaked.
inline void finish_module(nanobind::module_& m) {
    arm_exit_gate();
    exposure::watch_collections();
    register_exception_mapping();
    give_signatures(m);
}

}  // namespace korvane::bind
