#pragma once
// A native record filled straight from the wire by the one-pass reader
// (records/fixed_fields.hpp): each field's Python value made as its text is
// read. The feeds take it first and their general fill when the reader gives
// up; both make the same values.
//
// A pushed record that its callback kept no reference to is filled again
// for the next package of its type (SpareRecord). Its whole numbers that
// nothing but the record holds are then given their new value in place, so
// a book's quantities past the shared small numbers cost no int made and
// freed per field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif
#include <nanobind/nanobind.h>

#include "convert/numbers.hpp"
#include "records/fixed_fields.hpp"
#include "support/native_record.hpp"

namespace korvane::bind::native {

namespace detail {

// Gives `object` the value `value` in place when it is an int that nothing
// else holds (no one can see it change) and both values are one positive
// digit past the shared small numbers (the object's size stays). Only on
// the interpreter versions whose int layout is known (3.10 to 3.14): any
// other makes a new int.
inline bool set_sole_int(PyObject* object, std::int64_t value) {
#if defined(Py_GIL_DISABLED) || PY_VERSION_HEX >= 0x030F0000
    return false;
#else
    if (value < 1024 || value >= (std::int64_t(1) << PyLong_SHIFT)) return false;
    if (Py_REFCNT(object) != 1 || !PyLong_CheckExact(object)) return false;
    auto* number = reinterpret_cast<PyLongObject*>(object);
#if PY_VERSION_HEX >= 0x030C0000
    if (number->long_value.lv_tag != (std::uintptr_t(1) << 3)) return false;  // one digit, positive
    number->long_value.ob_digit[0] = static_cast<digit>(value);
#else
    if (Py_SIZE(number) != 1) return false;
    number->ob_digit[0] = static_cast<digit>(value);
#endif
    return true;
#endif
}

// True when `object` is a str of exactly the ASCII bytes `text`.
inline bool same_ascii_text(PyObject* object, std::string_view text) {
    return PyUnicode_CheckExact(object) && PyUnicode_IS_COMPACT_ASCII(object) &&
           PyUnicode_GET_LENGTH(object) == static_cast<Py_ssize_t>(text.size()) &&
           std::memcmp(PyUnicode_DATA(object), text.data(), text.size()) == 0;
}

}  // namespace detail

class FixedFill {
public:
    // Fills `reuse` (a reference handed over, a record of `layout`'s type) when given.
    explicit FixedFill(Layout& layout, Record* reuse = nullptr)
        : record_(reuse ? reuse : allocate_values(layout)), failed_(record_ == nullptr) {}
    FixedFill(const FixedFill&) = delete;
    FixedFill& operator=(const FixedFill&) = delete;
    ~FixedFill() { Py_XDECREF(record_); }

    // A text the record already holds (a product code, an exchange) is kept as it is.
    bool text(std::size_t field, std::string_view utf8) {
        PyObject* held = cache_of(record_)[field];
        if (held && detail::same_ascii_text(held, utf8)) return true;
        return put(field, short_texts().get(utf8.data(), utf8.size()));
    }
    bool whole(std::size_t field, std::int64_t value) {
        PyObject* held = cache_of(record_)[field];
        if (held && detail::set_sole_int(held, value)) return true;
        return put(field, whole_value(value));
    }
    bool decimal(std::size_t field, const convert::Decimal& value) { return put(field, decimal_value(value)); }

    // True when a value could not be made (a Python error is set): no record
    // then, and the general fill would fail alike.
    bool failed() const { return failed_; }

    // The record (a new reference), once every field was read.
    PyObject* release() { return reinterpret_cast<PyObject*>(std::exchange(record_, nullptr)); }

private:
    bool put(std::size_t field, PyObject* value) {
        if (!value) return !(failed_ = true);
        Py_XSETREF(cache_of(record_)[field], value);
        return true;
    }

    Record* record_;
    bool failed_;
};

// One record of a type kept between packages: offered the record a callback
// was given, it keeps it when nothing else holds it (nor can reach it: a
// record the collector tracks is not kept); taken by the next fill of the
// type. Used with the GIL held; a record kept at exit is never freed.
class SpareRecord {
public:
    Record* take() { return std::exchange(record_, nullptr); }

    void offer(nanobind::object& made, const Layout& layout) {
        PyObject* object = made.ptr();
        if (record_ || Py_REFCNT(object) != 1 || Py_TYPE(object) != layout.type || as_record(object)->tracked) return;
        record_ = as_record(made.release().ptr());
    }

private:
    Record* record_ = nullptr;
};

}  // namespace korvane::bind::native
