#pragma once
// Python-level helpers of the facade: its operations work on plain Python
// attributes, so tests of truth and equality use the interpreter's own rules.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/exceptions.hpp"
#include "runtime/python_class.hpp"
#include "runtime/pyops.hpp"
#include "session/operation.hpp"
#include "runtime/text.hpp"

namespace korvane::bind::facade {

namespace nb = nanobind;

// The facade module's namespace, bound when the module loads.
inline session::Globals names;

}  // namespace korvane::bind::facade
