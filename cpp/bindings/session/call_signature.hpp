#pragma once
// A session operation bound with its declared parameters and result, which
// Python reads from the method object (`__annotations__`, the signature).
#include <initializer_list>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/method.hpp"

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
void def_with_signature(nb::handle cls, const char* name, nb::object function, const char* doc,
                        std::initializer_list<Parameter> parameters, const char* parameter_type, const char* result);

}  // namespace korvane::bind::session
