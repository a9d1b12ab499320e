#pragma once
// A session operation bound with its declared parameters and result, which
// Python reads from the method object (`__annotations__`, the signature).
#include <initializer_list>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "support/method.hpp"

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
    std::string declaration = std::string("def ") + name + "(self";
    for (const Parameter& p : parameters) {
        declaration += std::string(", ") + p.name;
        if (parameter_type) declaration += std::string(": ") + parameter_type;
        if (p.default_text) declaration += " = " + nb::cast<std::string>(nb::repr(nb::str(p.default_text)));
    }
    declaration += std::string(") -> ") + result;
    std::string qualname = nb::cast<std::string>(cls.attr("__qualname__")) + "." + name;
    nb::setattr(cls, name, make_method(function, qualname, Annotations::Declared, declaration, nb::str(doc)));
}

}  // namespace korvane::bind::session
