#pragma once
// Attribute names made once: `obj.attr("x")` makes a new text and hashes it
// on every call, `obj.attr(name<"x">())` looks the same attribute up with an
// interned text, as Python code does.
#include <algorithm>
#include <cstddef>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"

namespace korvane::bind {

template <std::size_t N>
struct NameText {
    constexpr NameText(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

// The interned text `Text`, made on first use under the GIL and never
// released (it would be released after the interpreter is gone).
template <NameText Text>
nanobind::handle name() {
    static PyObject* const text = PyUnicode_InternFromString(Text.chars);
    if (!text) throw nanobind::python_error();
    return text;
}

// `target.<Name>`, read as Python reads an attribute.
template <NameText Name>
nanobind::object attribute(nanobind::handle target) {
    return nanobind::getattr(target, name<Name>());
}

// `target.<Name>(args...)` as Python calls a method: looked up as the
// attribute is, but without making a bound method object first. The method
// may be the caller's own code, which may let the GIL go: through run_or_park.
template <NameText Name, typename... Args>
nanobind::object call_method(nanobind::handle target, Args... args) {
    PyObject* stack[] = {target.ptr(), nanobind::handle(args).ptr()...};
    PyObject* result =
        run_or_park([&] { return PyObject_VectorcallMethod(name<Name>().ptr(), stack, sizeof...(Args) + 1, nullptr); });
    if (!result) throw nanobind::python_error();
    return nanobind::steal(result);
}

}  // namespace korvane::bind
