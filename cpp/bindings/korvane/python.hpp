#pragma once
// Python-level helpers of the facade: its operations work on plain Python
// attributes, so tests of truth and equality use the interpreter's own rules.
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "support/plain_class.hpp"
#include "support/pyops.hpp"
#include "support/session_state.hpp"
#include "support/text.hpp"

namespace korvane::bind::facade {

namespace nb = nanobind;

inline constexpr const char* kModule = "korvane.korvane";

// A name of the facade module, looked up at the moment of use.
inline nb::object global(const char* name) {
    return nb::module_::import_(kModule).attr(name);
}

// The exception in flight as a Python exception object; call only inside a catch block.
inline nb::object current_error() {
    try {
        throw;
    } catch (nb::python_error& e) {
        return nb::borrow(e.value());
    } catch (nb::builtin_exception& e) {
        PyObject* type = PyExc_RuntimeError;
        switch (e.type()) {
            case nb::exception_type::type_error: type = PyExc_TypeError; break;
            case nb::exception_type::value_error: type = PyExc_ValueError; break;
            case nb::exception_type::key_error: type = PyExc_KeyError; break;
            case nb::exception_type::index_error: type = PyExc_IndexError; break;
            case nb::exception_type::attribute_error: type = PyExc_AttributeError; break;
            default: break;
        }
        return nb::handle(type)(nb::str(e.what()));
    } catch (const std::invalid_argument& e) {
        return nb::handle(PyExc_ValueError)(nb::str(e.what()));
    } catch (const std::out_of_range& e) {
        return nb::handle(PyExc_OverflowError)(nb::str(e.what()));
    } catch (const std::exception& e) {
        return nb::handle(PyExc_RuntimeError)(nb::str(e.what()));
    } catch (...) {
        return nb::handle(PyExc_RuntimeError)(nb::str("unknown error"));
    }
}

}  // namespace korvane::bind::facade
