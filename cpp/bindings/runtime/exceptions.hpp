#pragma once
// The one way a failure caught in C++ becomes the Python exception that a
// caller reports, answers or raises: a Python error stays itself; nanobind's
// built-in exceptions keep their Python type; std::invalid_argument becomes
// ValueError, std::out_of_range OverflowError (a number too large), any other
// C++ failure RuntimeError. The text is the C++ failure's own, never failing
// on bytes that are not UTF-8.
// Home-made (exceptions.cpp): nanobind translates only at its own call boundary
// and has no call that turns the exception in flight into a Python object.
#include <nanobind/nanobind.h>

namespace korvane::bind {

namespace nb = nanobind;

// What a guard catches of Python's own errors: everything, or what Python's
// `except Exception` would (KeyboardInterrupt and SystemExit then pass on).
enum class Catching { Everything, LikeExceptException };

// The exception in flight as a Python exception object; call only inside a
// catch block. A thread the interpreter ends at exit (a forced unwind that
// came past a call not made through run_or_park) parks: ending the catch
// block would abort the process.
nb::object caught_exception(Catching catching = Catching::Everything);

// The exception in flight raised as the current Python error, for a function
// the interpreter calls directly; call only inside a catch block.
void raise_caught_exception();

}  // namespace korvane::bind
