// The failure caught in C++ as a Python exception; see exceptions.hpp.
#include "runtime/exceptions.hpp"

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "codec/order_rules.hpp"
#include "crypto/error.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

namespace {

// Turns a C++ exception in flight into a Python exception in two steps. caught_failure, inside a
// catch block, rethrows and keeps either the nanobind Python error itself or a Python type, text
// and errno. raise_failure, once the block has ended, builds the exception object from that and
// sets it as the current error. CaughtFailure carries the record between the two steps. translate
// chains both steps for nanobind's translator, and register_exception_mapping installs it once per
// interpreter.
PyObject* python_type_of(nb::exception_type type) {
    switch (type) {
        case nb::exception_type::stop_iteration: return PyExc_StopIteration;
        case nb::exception_type::index_error: return PyExc_IndexError;
        case nb::exception_type::key_error: return PyExc_KeyError;
        case nb::exception_type::value_error: return PyExc_ValueError;
        case nb::exception_type::type_error: return PyExc_TypeError;
        case nb::exception_type::buffer_error: return PyExc_BufferError;
        case nb::exception_type::import_error: return PyExc_ImportError;
        case nb::exception_type::attribute_error: return PyExc_AttributeError;
        default: return PyExc_RuntimeError;
    }
}

PyObject* python_type_of(crypto::FailureKind kind) {
    switch (kind) {
        case crypto::FailureKind::Io: return PyExc_OSError;
        case crypto::FailureKind::InvalidValue: return PyExc_ValueError;
        case crypto::FailureKind::MissingAttribute: return PyExc_AttributeError;
        // Unsupported falls out of the switch to RuntimeError, as any kind not listed would.
        case crypto::FailureKind::Unsupported: break;
    }
    return PyExc_RuntimeError;
}

}  // namespace

CaughtFailure::~CaughtFailure() {
    // A failure kept as type and text holds no Python object, so nothing needs letting go.
    if (!python_) return;
    // A reference of our own first: nanobind's error then lets go of one that
    // is not the last (its own release runs in a destructor, where an unwind
    // may not pass), and ours goes through run_or_park.
    PyObject* held = Py_XNewRef(python_->value().ptr());
    python_.reset();
    if (held) run_or_park([held] { Py_DECREF(held); });
}

nb::object CaughtFailure::exception(nb::handle filename) const {
    if (python_) return nb::borrow(python_->value());
    const auto size = static_cast<Py_ssize_t>(text_.size());
    nb::object text =
        nb::steal(encoding_ == FailureText::FileSystem ? PyUnicode_DecodeFSDefaultAndSize(text_.data(), size)
                                                       : PyUnicode_DecodeUTF8(text_.data(), size, "backslashreplace"));
    // A failed decode becomes the failure thrown from here.
    if (!text.is_valid()) throw nb::python_error();
    // OSError(errno, text, filename) sets its errno, strerror and filename, and picks its subclass by the errno.
    if (type_ == PyExc_OSError) return nb::handle(type_)(errno_, text, filename);
    return nb::handle(type_)(text);
}

KORVANE_CATCHES_FORCED_UNWIND CaughtFailure caught_failure(Catching catching, FailureText encoding) {
    CaughtFailure failure;
    failure.encoding_ = encoding;
    const auto keep = [&failure](PyObject* type, const char* what) {
        failure.type_ = type;
        failure.text_ = what;
    };
    try {
        // Rethrows the exception being handled so each catch below can match it;
        // std::invalid_argument, out_of_range and overflow_error must come before std::exception,
        // which they derive from.
        throw;
    } catch (abi::__forced_unwind&) {
        // A forced unwind must not leave this catch block, so the thread parks here instead.
        park_until_exit();
    } catch (nb::python_error& e) {
        // With LikeExceptException, a KeyboardInterrupt or SystemExit is thrown on unchanged.
        if (catching == Catching::LikeExceptException && !e.matches(PyExc_Exception)) throw;
        failure.python_ = std::make_unique<nb::python_error>(std::move(e));
    } catch (const nb::builtin_exception& e) {
        keep(python_type_of(e.type()), e.what());
    } catch (const codec::QuantityError& e) {
        keep(PyExc_TypeError, e.what());
    } catch (const crypto::CryptoError& e) {
        keep(python_type_of(e.kind()), e.what());
        // Only crypto failures carry an errno; every other kind keeps 0.
        failure.errno_ = e.sys_errno();
    } catch (const std::bad_alloc& e) {
        keep(PyExc_MemoryError, e.what());
    } catch (const std::invalid_argument& e) {
        keep(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
        keep(PyExc_OverflowError, e.what());
    } catch (const std::overflow_error& e) {
        keep(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        keep(PyExc_RuntimeError, e.what());
    } catch (...) {
        keep(PyExc_RuntimeError, "unknown failure");
    }
    return failure;
}

void raise_failure(CaughtFailure failure, nb::handle filename) {
    if (failure.python_) {
        // The kept error becomes the current one again, traceback included.
        failure.python_->restore();
        return;
    }
    try {
        nb::object error = failure.exception(filename);
        // Sets the error with its own type, so an OSError subclass picked from the errno stays.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    } catch (nb::python_error& e) {
        // If building the exception failed, that failure is what Python sees instead.
        e.restore();
    }
}

namespace {

// Runs inside nanobind's own catch block; the exception is made after this one.
void translate(const std::exception_ptr& exception, void*) {
    CaughtFailure failure;
    try {
        std::rethrow_exception(exception);
    } catch (...) {
        // Only keeps the failure here; raising happens after the catch block has ended.
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
}

}  // namespace

void register_exception_mapping() {
    PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!shared) throw nb::python_error();
    const nb::handle key = interned<"korvane.exception_mapping">();
    const int registered = PyDict_Contains(shared, key.ptr());
    if (registered < 0) throw nb::python_error();
    // Another module of this interpreter already registered the translator.
    if (registered) return;
    nb::register_exception_translator(translate);
    // Marked only after registering, so a failed registration is tried again by the next module.
    if (PyDict_SetItem(shared, key.ptr(), Py_True) != 0) throw nb::python_error();
}

}  // namespace korvane::bind
