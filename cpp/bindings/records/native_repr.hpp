#pragma once
// repr() and str() of native records, and of the values they hold, written
// straight into a text as Python would write them.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "records/native_values.hpp"
#include "records/released_later.hpp"
#include "records/repr_text.hpp"

namespace korvane::bind::native {

namespace nb = nanobind;

namespace detail {

inline bool append_repr(std::string& text, PyObject* value);

// The bytes a text's repr shows as they are: printable ASCII but ' and \.
inline constexpr auto kShownAsIs = [] {
    std::array<bool, 256> shown{};
    for (int c = ' '; c < 0x7f; ++c) shown[c] = c != '\'' && c != '\\';
    return shown;
}();

// Writes repr(value) at `at` when the interpreter is not needed for it: a text
// of printable ASCII without ' or \ (as a request's texts are), a whole number
// within 64 bits, None or a flag. False for any other value or when it would
// pass `end`; `at` is then left anywhere before `end`.
inline bool write_simple_repr(char*& at, const char* end, PyObject* value) {
    if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value)) {
        const auto* chars = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(value));
        const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(value));
        if (static_cast<std::size_t>(end - at) < size + 2) return false;
        *at++ = '\'';
        // Looked at once for all the text's bytes, not one branch a byte.
        bool shown_as_is = true;
        for (std::size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(chars[i]);
            shown_as_is &= kShownAsIs[c];
            at[i] = static_cast<char>(c);
        }
        if (!shown_as_is) return false;
        at += size;
        *at++ = '\'';
        return true;
    }
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long whole = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow || (whole == -1 && PyErr_Occurred())) {
            korvane::bind::drop_error();
            return false;
        }
        const std::to_chars_result written = std::to_chars(at, const_cast<char*>(end), whole);
        if (written.ec != std::errc()) return false;
        at = written.ptr;
        return true;
    }
    if (value != Py_None && value != Py_True && value != Py_False) return false;
    const std::string_view word = value == Py_None ? "None" : value == Py_True ? "True" : "False";
    if (static_cast<std::size_t>(end - at) < word.size()) return false;
    at = std::copy(word.begin(), word.end(), at);
    return true;
}

// A container's repr gathered in a buffer on the stack and appended to the
// text a buffer at a time: an answer row's texts and whole numbers go in
// without a call per value. Any other value is written through append_repr
// once what was gathered before it is in the text.
class Gathered {
public:
    explicit Gathered(std::string& text) : text_(text) {}

    void put(std::string_view part) {
        if (static_cast<std::size_t>(end() - at_) < part.size()) flush();
        if (part.size() > sizeof buffer_) return text_.append(part), void();
        at_ = std::copy(part.begin(), part.end(), at_);
    }

    // False with a Python error set when the value's repr fails.
    bool value(PyObject* value) {
        char* const mark = at_;
        if (write_simple_repr(at_, end(), value)) return true;
        at_ = mark;
        flush();
        return append_repr(text_, value);
    }

    void flush() {
        text_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
        at_ = buffer_;
    }

private:
    const char* end() const { return buffer_ + sizeof buffer_; }

    std::string& text_;
    char buffer_[512];
    char* at_ = buffer_;
};

// Appends repr() of a list or dict itself, as Python writes it: its items'
// reprs between brackets, "[...]" or "{...}" where it is met again inside
// itself. An answer's rows are written so without a Python text per value.
inline bool append_container_repr(std::string& text, PyObject* value) {
    const bool is_list = PyList_CheckExact(value);
    const int busy = Py_ReprEnter(value);
    if (busy != 0) {
        if (busy > 0) text += is_list ? "[...]" : "{...}";
        return busy > 0;
    }
    if (Py_EnterRecursiveCall(" while getting the repr of an object")) {
        Py_ReprLeave(value);
        return false;
    }
    bool written = true;
    Gathered out(text);
    out.put(is_list ? "[" : "{");
    if (is_list) {
        // The list may change while an item's own repr runs: read its size anew.
        for (Py_ssize_t i = 0; written && i < PyList_GET_SIZE(value); ++i) {
            if (i > 0) out.put(", ");
            PyObject* item = PyList_GET_ITEM(value, i);
            Py_INCREF(item);
            written = out.value(item);
            release_now(item);  // the item's repr may have taken it out of the list
        }
    } else {
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *item = nullptr;
        for (bool first = true; written && PyDict_Next(value, &position, &key, &item); first = false) {
            if (!first) out.put(", ");
            Py_INCREF(key);
            Py_INCREF(item);
            written = out.value(key);
            if (written) {
                out.put(": ");
                written = out.value(item);
            }
            release_now(key);
            release_now(item);
        }
    }
    out.put(is_list ? "]" : "}");
    out.flush();
    Py_LeaveRecursiveCall();
    Py_ReprLeave(value);
    return written;
}

// Appends repr(value): texts, numbers, flags, None, lists and dicts written
// directly, anything else through its own repr. False with a Python error
// set on failure.
inline bool append_repr(std::string& text, PyObject* value) {
    Py_ssize_t size = 0;
    if (PyUnicode_CheckExact(value)) {
        // A text UTF-8 cannot carry (a lone surrogate) takes the general way.
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size)) {
            append_text_repr(text, std::string_view(utf8, static_cast<std::size_t>(size)));
            return true;
        }
        korvane::bind::drop_error();
    }
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long whole = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow && !(whole == -1 && PyErr_Occurred())) {
            char digits[24];
            text.append(digits, std::to_chars(digits, digits + sizeof digits, whole).ptr);
            return true;
        }
        korvane::bind::drop_error();
    }
    if (value == Py_None || value == Py_True || value == Py_False) {
        text += value == Py_None ? "None" : value == Py_True ? "True" : "False";
        return true;
    }
    if (PyFloat_CheckExact(value)) {
        char* digits = PyOS_double_to_string(PyFloat_AS_DOUBLE(value), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!digits) return false;
        text += digits;
        PyMem_Free(digits);
        return true;
    }
    if (PyList_CheckExact(value) || PyDict_CheckExact(value)) return append_container_repr(text, value);
    // Any other value's repr is the program's code.
    PyObject* repr = run_or_park([&] { return PyObject_Repr(value); });
    const char* utf8 = repr ? PyUnicode_AsUTF8AndSize(repr, &size) : nullptr;
    if (utf8) text.append(utf8, static_cast<std::size_t>(size));
    release_now(repr);
    return utf8 != nullptr;
}

// Appends "Name(field=value, ...)". False with a Python error set on failure.
inline bool append_record_repr(std::string& text, PyObject* self) {
    const Layout& layout = *as_record(self)->layout;
    if (layout.fields.empty()) text += layout.name + '(';
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        text += layout.repr_prefixes[i];
        PyObject* value = get_field(self, i);
        const bool written = value && append_repr(text, value);
        release_now(value);  // a value's repr may have replaced the field
        if (!written) return false;
    }
    text += ')';
    return true;
}

// A record met again inside its own repr is written "...", as a data class writes it.
inline PyObject* record_repr(PyObject* self) {
    int busy = Py_ReprEnter(self);
    if (busy != 0) return busy > 0 ? PyUnicode_FromString("...") : nullptr;
    std::string text;
    const bool written = append_record_repr(text, self);
    Py_ReprLeave(self);
    if (!written) return nullptr;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Appends the record's repr when every value is one write_simple_repr writes:
// built in a buffer on the stack and appended once. False, nothing appended,
// otherwise.
inline bool append_simple_record_repr(std::string& text, Record* r) {
    const Layout& layout = *r->layout;
    const std::size_t fields = layout.fields.size();
    if (fields == 0) return false;
    char buffer[1024];
    char* at = buffer;
    const char* const end = buffer + sizeof buffer;
    for (std::size_t i = 0; i < fields; ++i) {
        const std::string& prefix = layout.repr_prefixes[i];
        PyObject* value = cache_of(r)[i];
        if (!value || static_cast<std::size_t>(end - at) < prefix.size()) return false;
        at = std::copy(prefix.begin(), prefix.end(), at);
        if (!write_simple_repr(at, end, value)) return false;
    }
    if (at == end) return false;
    *at++ = ')';
    text.append(buffer, static_cast<std::size_t>(at - buffer));
    return true;
}

}  // namespace detail

// Appends str(object) when it is a record of `layout`'s type whose str and
// repr are its own and whose fields all hold plain values (none can lead back
// to it, so no recursion guard is needed): what str() would make, without the
// Python text in between. False, nothing appended, for anything else.
inline bool append_plain_str(std::string& text, PyObject* object, const Layout& layout) {
    PyTypeObject* type = Py_TYPE(object);
    if (type != layout.type || type->tp_repr != layout.own_repr || type->tp_str != PyBaseObject_Type.tp_str)
        return false;
    Record* r = as_record(object);
    if (detail::append_simple_record_repr(text, r)) return true;
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) {
        PyObject* value = cache_of(r)[i];
        if (!value || !detail::is_plain_value(value)) return false;
    }
    const std::size_t before = text.size();
    if (!detail::append_record_repr(text, object)) {
        text.resize(before);
        throw nb::python_error();
    }
    return true;
}

// Appends str(object) when it is a native record of any module whose str and
// repr are its own, values of any kind included: what str() would make,
// without the Python text in between. False, nothing appended and no error
// left set, for anything else or when a value's repr fails.
inline bool append_record_str(std::string& text, PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    const Layout* layout = detail::layout_of_type(type);
    if (!layout) {
        korvane::bind::drop_error();
        return false;
    }
    if (type->tp_repr != layout->own_repr || type->tp_str != PyBaseObject_Type.tp_str) return false;
    const std::size_t before = text.size();
    const int busy = Py_ReprEnter(object);
    if (busy != 0) {
        if (busy < 0) korvane::bind::drop_error();
        return false;
    }
    const bool written = detail::append_record_repr(text, object);
    Py_ReprLeave(object);
    if (!written) {
        korvane::bind::drop_error();
        text.resize(before);
    }
    return written;
}

}  // namespace korvane::bind::native
