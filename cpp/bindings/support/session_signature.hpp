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

// A declared parameter: its name and, for an optional one, its default.
struct Parameter {
    constexpr Parameter(const char* name, const char* default_text = nullptr)
        : name(name), default_text(default_text) {}
    const char* name;
    const char* default_text;  // nullptr: required
};

// Binds `function` (the object as its first argument) as the operation `name`
// of `cls`. `parameter_type` null: the parameters are declared without a type.
inline void def_with_signature(nb::handle cls, const char* name, nb::object function, const char* doc,
                               std::initializer_list<Parameter> parameters, const char* parameter_type,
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
    for (const Parameter& p : parameters) {
        nb::dict options;
        if (parameter_type) {
            annotations[p.name] = parameter_type;
            options["annotation"] = parameter_type;
        }
        if (p.default_text) options["default"] = p.default_text;
        declared.append(parameter(p.name, kind, **options));
    }
    annotations["return"] = result;
    method.attr("__annotations__") = annotations;
    method.attr("__signature__") = inspect.attr("Signature")(declared, nb::arg("return_annotation") = result);
    nb::setattr(cls, name, method);
}

}  // namespace korvane::bind::session
