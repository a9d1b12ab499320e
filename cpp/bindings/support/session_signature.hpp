#pragma once
// A session operation bound with its declared parameter and result types,
// which Python reads from the method object (`__annotations__`, the
// signature) and a C++ function cannot carry.
#include <initializer_list>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "support/records.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

// Binds `function` (the object as its first argument) as the operation `name`
// of `cls`. `parameter_type` null: the parameters are declared without a type.
inline void def_with_signature(nb::handle cls, const char* name, nb::object function, const char* doc,
                               std::initializer_list<const char*> parameters, const char* parameter_type,
                               const char* result) {
    std::string qualname = nb::cast<std::string>(cls.attr("__qualname__")) + "." + name;
    nb::object method = annotated_method(std::move(function), qualname.c_str(), nb::dict());
    method.attr("__doc__") = doc;
    nb::module_ inspect = nb::module_::import_("inspect");
    nb::object parameter = inspect.attr("Parameter");
    nb::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
    nb::dict annotations;
    nb::list declared;
    declared.append(parameter("self", kind));
    for (const char* p : parameters) {
        if (!parameter_type) {
            declared.append(parameter(p, kind));
            continue;
        }
        annotations[p] = parameter_type;
        declared.append(parameter(p, kind, nb::arg("annotation") = parameter_type));
    }
    annotations["return"] = result;
    method.attr("__annotations__") = annotations;
    method.attr("__signature__") = inspect.attr("Signature")(declared, nb::arg("return_annotation") = result);
    nb::setattr(cls, name, method);
}

}  // namespace korvane::bind::session
