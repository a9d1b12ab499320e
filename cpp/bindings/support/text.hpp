#pragma once
// Text conversions shared by the bindings.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace korvane::bind {

// The value's text form as Python's str() gives it, in UTF-8.
inline std::string text_of(nanobind::handle value) {
    if (PyUnicode_Check(value.ptr())) return nanobind::cast<std::string>(value);
    return nanobind::cast<std::string>(nanobind::str(value));
}

}  // namespace korvane::bind
