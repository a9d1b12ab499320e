#pragma once
// Attribute names are reached one way: as interned texts, as Python code
// reaches them (`obj.attr("x")` would make and hash a new text on every call).
// A name written in the code is `interned<"x">()`; a name kept to be read
// again on a hot path is a `Name`, interned on first use; any other name (a
// table's entry on a cold path, a prefix and a kind) is `interned(text)`.
#include <algorithm>
#include <cstddef>
#include <string_view>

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
nanobind::handle interned() {
    static PyObject* const text = PyUnicode_InternFromString(Text.chars);
    if (!text) throw nanobind::python_error();
    return text;
}

// The interned text of `text`, a new reference.
inline nanobind::object interned(std::string_view text) {
    PyObject* made = PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
    if (!made) throw nanobind::python_error();
    PyUnicode_InternInPlace(&made);
    return nanobind::steal(made);
}

// A name kept to be read again: its text, and the interned text made from it
// on first use (under the GIL) and kept for the life of the process.
class Name {
public:
    constexpr Name() = default;
    constexpr explicit Name(std::string_view text) : text_(text) {}
    PyObject* get() const {
        if (!object_) object_ = interned(text_).release().ptr();
        return object_;
    }

private:
    std::string_view text_;
    mutable PyObject* object_ = nullptr;
};

}  // namespace korvane::bind
