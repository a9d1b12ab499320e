#pragma once
// The first and last steps of every compiled module's set-up (module_setup.cpp).
#include <nanobind/nanobind.h>

namespace korvane::bind {

// Refuses, with ImportError, to define the module a second time in the
// process (imported again once its sys.modules entry is gone): nanobind keeps
// the classes of the first definition for the process, and a second one
// cannot register them again. Call first in every module that defines a
// class with nanobind; modules made only of Python-level classes import again.
void begin_module(nanobind::module_& m);

// Gives the module's operations their signatures, arms the exit hook and
// gives nanobind the package's exception mapping. The hook must be in place
// before the first object of the module exists: a daemon thread may hold one
// at exit without ever having let the GIL go in the library, and nanobind
// would report it as leaked.
void finish_module(nanobind::module_& m);

}  // namespace korvane::bind
