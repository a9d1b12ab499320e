#pragma once
// The last step of every compiled module's set-up (module_setup.cpp).
#include <nanobind/nanobind.h>

namespace korvane::bind {

// Gives the module's operations their signatures and arms the exit hook. The
// hook must be in place before the first object of the module exists: a
// daemon thread may hold one at exit without ever having let the GIL go in
// the library, and nanobind would report it as leaked.
void finish_module(nanobind::module_& m);

}  // namespace korvane::bind
