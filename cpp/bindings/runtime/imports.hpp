#pragma once
// A module's wholesale imports, as `from <module> import ...` would make them (imports.cpp).
#include <initializer_list>

#include <nanobind/nanobind.h>

namespace korvane::bind {

namespace nb = nanobind;

// `from <module_name> import *` into `into`: the names of its __all__, else
// every name without a leading underscore.
void import_public(nb::module_& into, const char* module_name);

// `from <module> import *` for each module, in order.
void import_public(nb::module_& into, std::initializer_list<const char*> module_names);

// The same for a module that may not be part of this build yet: only the
// module itself being absent is tolerated, not a failure while it loads.
void import_public_if_present(nb::module_& into, const char* module_name);

// `from <module_name> import <names...>`.
void import_names(nb::module_& into, const char* module_name, std::initializer_list<const char*> names);

}  // namespace korvane::bind
