#pragma once
// Attribute names made once: `obj.attr("x")` makes a new text and hashes it
// on every call, `obj.attr(name<"x">())` looks the same attribute up with an
// interned text, as Python code does.
#include <algorithm>
#include <cstddef>

#include <nanobind/nanobind.h>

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

}  // namespace korvane::bind
