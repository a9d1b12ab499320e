#pragma once
// Names of the module's namespace, read when used as Python reads a global.
#include <nanobind/nanobind.h>

#include "runtime/namespace_names.hpp"
#include "trade/ordercodec/python_values.hpp"

namespace korvane::bind::trade::ordercodec {

inline PyObject* g_module_dict = nullptr;  // this module's namespace, kept for the process

// A name of this module's namespace, read when used as Python reads a global.
struct ModuleName {
    Name name;
    korvane::bind::NamespaceName found;
};

inline nb::object module_name(ModuleName& global) {
    PyObject* found = global.found.find(g_module_dict, global.name.get());
    if (!found) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", global.name.get());
        raise_current();
    }
    return nb::borrow(found);
}

inline ModuleName kOrderReplyName{Name("DOrderReply")}, kMatchReplyName{Name("DMatchReply")},
    kCommonName{Name("Common")}, kServiceSpecName{Name("ServiceSpec")};

}  // namespace korvane::bind::trade::ordercodec
