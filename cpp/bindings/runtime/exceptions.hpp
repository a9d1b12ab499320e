#pragma once
// The one way a failure caught in C++ becomes a Python exception, whether the
// library catches it itself or nanobind catches it at a call's boundary: a
// Python error stays itself; nanobind's built-in exceptions keep their Python
// type; a quantity that is not a whole number (codec::QuantityError) is
// TypeError; std::bad_alloc MemoryError; std::invalid_argument ValueError;
// std::out_of_range and std::overflow_error OverflowError (a number too
// large); any other C++ failure RuntimeError. The text is the C++ failure's
// own, never failing on bytes that are not UTF-8.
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

// GIL held. Gives nanobind the same mapping for the failures it catches at
// its calls' boundary; registered once per interpreter, whichever module
// comes first.
void register_exception_mapping();

}  // namespace korvane::bind
