#pragma once
// The one way a failure caught in C++ becomes a Python exception, whether the
// library catches it itself or nanobind catches it at a call's boundary: a
// Python error stays itself; nanobind's built-in exceptions keep their Python
// type; a quantity that is not a whole number (codec::QuantityError) is
// TypeError; a crypto failure (crypto::CryptoError) by its kind: OSError
// with its errno, ValueError, AttributeError or RuntimeError; std::bad_alloc MemoryError; std::invalid_argument
// ValueError; std::out_of_range and std::overflow_error OverflowError (a number too large); any other C++ failure
// RuntimeError. The text is the C++ failure's own, never failing on bytes that are not UTF-8.
//
// A catch block only keeps what it caught (caught_failure); the Python
// exception is made after the block: making it calls the exception's class,
// and a thread ended at exit there could not park.
#include <memory>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

namespace korvane::bind {

namespace nb = nanobind;

// What a guard catches of Python's own errors: everything, or what Python's
// `except Exception` would (KeyboardInterrupt and SystemExit then pass on).
enum class Catching { Everything, LikeExceptException };

// How a C++ failure's text reads: UTF-8, or bytes in the file system's
// encoding (a message naming a path, which then reads as the path was given).
enum class FailureText { Utf8, FileSystem };

// A failure caught in C++, kept until its catch block has ended.
class CaughtFailure {
public:
    CaughtFailure() = default;
    CaughtFailure(CaughtFailure&&) = default;
    // What this one held goes with `other`, through run_or_park.
    CaughtFailure& operator=(CaughtFailure other) noexcept {
        std::swap(python_, other.python_);
        std::swap(type_, other.type_);
        std::swap(text_, other.text_);
        std::swap(errno_, other.errno_);
        std::swap(encoding_, other.encoding_);
        return *this;
    }
    // GIL held, outside a catch block: a Python error kept is let go through
    // run_or_park (its traceback holds frames whose locals are the program's).
    ~CaughtFailure();
    explicit operator bool() const { return python_ || type_ != nullptr; }
    // GIL held, outside a catch block: the failure as a Python exception
    // object; an OSError made here names `filename`.
    nb::object exception(nb::handle filename = nb::none()) const;

private:
    friend CaughtFailure caught_failure(Catching, FailureText);
    friend void raise_failure(CaughtFailure, nb::handle);
    std::unique_ptr<nb::python_error> python_;  // by pointer: the error has no assignment of its own
    PyObject* type_ = nullptr;
    std::string text_;
    int errno_ = 0;
    FailureText encoding_ = FailureText::Utf8;
};

// The exception in flight, kept; call only inside a catch block. Runs no
// Python code. A Python error `catching` leaves out is thrown on; a thread
// the interpreter ends at exit (a forced unwind that came past a call not
// made through run_or_park) parks: ending the catch block would abort the
// process.
CaughtFailure caught_failure(Catching catching = Catching::Everything, FailureText text = FailureText::Utf8);

// GIL held, outside a catch block: the failure as the current Python error;
// an OSError made here names `filename`.
void raise_failure(CaughtFailure failure, nb::handle filename = nb::none());

// GIL held. Gives nanobind the same mapping for the failures it catches at
// its calls' boundary; registered once per interpreter, whichever module
// comes first.
void register_exception_mapping();

}  // namespace korvane::bind
