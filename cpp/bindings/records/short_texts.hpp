#pragma once
// A field's text as a str, made as Python decodes UTF-8, for the order
// codec's field values. Texts are not shared through a table: a refilled
// record keeps a text it already holds, and a table gained nothing
// measurable beside that.
#include <cstddef>

#include <Python.h>

namespace korvane::bind::native {

class ShortTexts {
public:
    // A new reference to the str of UTF-8 `data`, or null with a Python error set.
    PyObject* get(const char* data, std::size_t size) {
        return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
    }
};

inline ShortTexts& short_texts() {
    static ShortTexts texts;
    return texts;
}

}  // namespace korvane::bind::native
