// The failure caught in C++ as a Python exception; see exceptions.hpp.
#include "runtime/exceptions.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "codec/order_rules.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

namespace {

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

nb::object made(PyObject* type, const char* what) {
    nb::object text =
        nb::steal(PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), "backslashreplace"));
    if (!text.is_valid()) throw nb::python_error();
    return nb::handle(type)(text);
}

}  // namespace

KORVANE_CATCHES_FORCED_UNWIND nb::object caught_exception(Catching catching) {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        park_until_exit();
    } catch (nb::python_error& e) {
        if (catching == Catching::LikeExceptException && !e.matches(PyExc_Exception)) throw;
        return nb::borrow(e.value());
    } catch (const nb::builtin_exception& e) {
        return made(python_type_of(e.type()), e.what());
    } catch (const codec::QuantityError& e) {
        return made(PyExc_TypeError, e.what());
    } catch (const std::bad_alloc& e) {
        return made(PyExc_MemoryError, e.what());
    } catch (const std::invalid_argument& e) {
        return made(PyExc_ValueError, e.what());
    } catch (const std::out_of_range& e) {
        return made(PyExc_OverflowError, e.what());
    } catch (const std::overflow_error& e) {
        return made(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        return made(PyExc_RuntimeError, e.what());
    } catch (...) {
        return made(PyExc_RuntimeError, "unknown failure");
    }
}

void raise_caught_exception() {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (...) {
        try {
            nb::object error = caught_exception();
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        } catch (nb::python_error& e) {
            e.restore();
        }
    }
}

namespace {

void translate(const std::exception_ptr& failure, void*) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        raise_caught_exception();
    }
}

}  // namespace

void register_exception_mapping() {
    PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!shared) throw nb::python_error();
    const nb::handle key = interned<"korvane.exception_mapping">();
    const int registered = PyDict_Contains(shared, key.ptr());
    if (registered < 0) throw nb::python_error();
    if (registered) return;
    nb::register_exception_translator(translate);
    if (PyDict_SetItem(shared, key.ptr(), Py_True) != 0) throw nb::python_error();
}

}  // namespace korvane::bind
