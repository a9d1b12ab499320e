#pragma once
// The one place the bindings read and write JSON (json_values.cpp). The
// results are the interpreter's json.loads / json.dumps results, but the
// library's own work runs no Python code inside a call: up to 3.13 a thread
// running Python code while the interpreter exits may be ended with a forced
// unwind through the library's frames. What only the interpreter's json can
// answer exactly is asked of it through run_or_park.
#include <nanobind/nanobind.h>

namespace korvane::bind {

namespace nb = nanobind;

// json.loads(text): read by the scanner json.loads itself uses, so the same
// values or the same error.
nb::object json_loads(nb::handle text);

// json.dumps(value) with its default settings: the same text or the same error.
nb::object json_dumps(nb::handle value);

}  // namespace korvane::bind
