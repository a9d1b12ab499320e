// Reply and fill records made from a frame's list of field texts, each item
// converted as its field says.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/reply_fields.hpp"
#include "convert/numbers.hpp"
#include "cpython/object_layouts.hpp"
#include "records/native_record.hpp"
#include "records/released_later.hpp"
#include "runtime/exceptions.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

// The conversion `name` of the module's Common called on `item`, which the
// caller keeps: the look-up may run the program's code.
korvane::bind::Owned common_conversion(nb::handle name, nb::handle item, native::ReleaseList& released) {
    PyObject* common = module_name(kCommonName).release().ptr();
    released.add(common);
    PyObject* function = python_code([&] { return PyObject_GetAttr(common, name.ptr()); });
    if (!function) raise_current();
    released.add(function);
    return korvane::bind::call_or_park(function, item);
}

// The new value, handed on into the record's field.
korvane::bind::Owned converted(nb::handle item, codec::Conversion conversion, native::ReleaseList& released) {
    switch (conversion) {
        case codec::Conversion::AsReceived: return nb::borrow(item);
        case codec::Conversion::Stripped: return stripped(item);
        case codec::Conversion::Float:
            if (const auto text = text_view(item)) return float_object(korvane::convert::parse_float(*text));
            return common_conversion(interned<"parse_float">(), item, released);
        case codec::Conversion::Number:
            if (const auto text = text_view(item)) return int_object(korvane::convert::parse_number(*text));
            return common_conversion(interned<"parse_number">(), item, released);
    }
    return nb::borrow(item);
}

// The float of each digit once made, kept for the life of the process;
// zeroed before anything runs, so a read needs no check that it was made.
PyObject* g_digit_reals[10];

// A new reference to the float of one digit, or null with a Python error set
// (always under the GIL).
[[gnu::always_inline]] inline PyObject* digit_real(int digit) {
    PyObject*& real = g_digit_reals[digit];
    if (!real && !(real = PyFloat_FromDouble(digit))) return nullptr;
    return Py_NewRef(real);
}

// A quantity or price written as plain ASCII digits (the usual field), read
// without a call into `made`: its shared number, or null with a Python error
// set. False for any other item, which takes `converted`.
[[gnu::always_inline]] inline bool plain_number(PyObject* item, codec::Conversion conversion, PyObject*& made) {
    if (!PyUnicode_CheckExact(item) || !PyUnicode_IS_COMPACT_ASCII(item)) return false;
    const std::string_view text(static_cast<const char*>(PyUnicode_DATA(item)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
    // One digit, as the unused legs of a fill ("0"): its number without reading or searching.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        if (conversion == codec::Conversion::Number) {
            made = native::whole_value(text[0] - '0');
            return true;
        }
        if (conversion == codec::Conversion::Float) {
            made = digit_real(text[0] - '0');
            return true;
        }
    }
    if (conversion == codec::Conversion::Number) {
        std::int64_t value = 0;
        if (korvane::convert::read_whole(text, value) != korvane::convert::Refusal::None) return false;
        made = native::whole_value(value);
        return true;
    }
    korvane::convert::Decimal decimal;
    if (conversion != codec::Conversion::Float || !korvane::convert::read_decimal(text, decimal)) return false;
    made = native::decimal_value(decimal);
    return true;
}

// Field i from item i of the list, converted as its row says; the rows are
// known when compiled, so a field taken as received is one reference. The
// fields come unwritten, or `held` (the plain values of the record freed
// last, or null): a value the field already holds is left as it is (a one
// letter text, an empty one and a shared number recur from frame to frame),
// any other replaces it. When an item fails, the fields from it on are
// emptied.
template <bool held, const auto& fields, std::size_t... I>
[[gnu::flatten]] bool fill_from_items(PyObject* data, PyObject** values, native::ReleaseList& released,
                                      std::index_sequence<I...>) {
    // Where the fields not yet written start, set only on the way to a failure.
    std::size_t failed_at = 0;
    auto empty_unwritten = [&] {
        if constexpr (held)
            for (std::size_t i = failed_at; i < sizeof...(I); ++i)
                if (values[i]) released.replaced(values[i]);
        std::fill(values + failed_at, values + sizeof...(I), nullptr);
    };
    // The list's length is checked before the items are taken and again after
    // anything that may have run Python code (which can shorten the list);
    // taking items, reading numbers and writing fields runs none.
    auto long_enough = [data] {
        if (PyList_GET_SIZE(data) >= static_cast<Py_ssize_t>(sizeof...(I))) return true;
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return false;
    };
    // The field's new value, taken over; what it held is released after the fill.
    auto write = [values, &released](std::size_t i, PyObject* value) {
        PyObject* old = held ? values[i] : nullptr;
        values[i] = value;
        if (old) released.replaced(old);
    };
    if (!long_enough()) {
        empty_unwritten();
        throw nb::python_error();
    }
    bool plain = true;
    auto fill = [&]<std::size_t i>() {
        PyObject* item = PyList_GET_ITEM(data, static_cast<Py_ssize_t>(i));
        if constexpr (fields[i].conversion == codec::Conversion::AsReceived) {
            // A value held already is left as it is: its record was out of the collector.
            if (held && values[i] == item) return true;
            write(i, Py_NewRef(item));
        } else if (PyObject * number; plain_number(item, fields[i].conversion, number)) {
            if (!number) {
                failed_at = i;
                return false;
            }
            write(i, number);
            return true;  // a number, which holds nothing
        } else {
            failed_at = i;
            // Anything but an exact text is converted by the program's code,
            // which may take the item off the list: it is kept until the end.
            if (!PyUnicode_CheckExact(item)) released.add(Py_NewRef(item));
            write(i, converted(item, fields[i].conversion, released).release().ptr());
            failed_at = i + 1;
            if (i + 1 < sizeof...(I) && !long_enough()) return false;
        }
        plain = plain && native::detail::is_plain_value(values[i]);
        return true;
    };
    try {
        if ((fill.template operator()<I>() && ...)) return plain;
    } catch (...) {
        empty_unwritten();
        throw;
    }
    empty_unwritten();
    throw nb::python_error();
}

// `Record(data)`: one list of field texts.
template <const auto& fields>
PyObject* from_field_list(native::Layout& layout, PyObject* const* args, Py_ssize_t given) {
    const char* name = layout.name.c_str();
    if (given != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes one list of field texts", name);
        return nullptr;
    }
    PyObject* data = args[0];
    if (!PyList_Check(data)) {
        PyErr_Format(PyExc_TypeError, "%s takes a list of field texts, not %s", name, Py_TYPE(data)->tp_name);
        return nullptr;
    }
    bool held = false;
    native::Record* record = native::allocate_values_held(layout, held);
    if (!record) return nullptr;
    // What the fill lets go of or must keep while it runs Python code (the
    // values its writes replace, the items it converts through the program's
    // code, which may take them off the list, the Common and conversion it
    // looks up for them, which that code may replace, and the record of a
    // fill that fails), released once the fill is complete.
    native::ReleaseList released;
    korvane::bind::CaughtFailure failure;
    try {
        constexpr auto items = std::make_index_sequence<fields.size()>();
        PyObject** values = native::cache_of(record);
        const bool plain = held ? fill_from_items<true, fields>(data, values, released, items)
                                : fill_from_items<false, fields>(data, values, released, items);
        if (!plain) native::track(record);
    } catch (...) {
        failure = korvane::bind::caught_failure();
    }
    if (failure) {
        korvane::bind::raise_failure(std::move(failure));
        // The fields written before the failure may hold the program's objects: tracked, the record
        // is freed with them, not kept for the next one (a kept record holds only atoms).
        native::track(record);
        released.add(reinterpret_cast<PyObject*>(record));
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(record);
}

PyObject* const* items_of(PyObject* tuple) { return cpython::tuple_items(tuple); }

}  // namespace

PyObject* reply_from_list(PyTypeObject*, PyObject* args) {
    return from_field_list<codec::kReplyFields>(*g_layouts.reply, items_of(args), PyTuple_GET_SIZE(args));
}
PyObject* fill_from_list(PyTypeObject*, PyObject* args) {
    return from_field_list<codec::kFillFields>(*g_layouts.fill, items_of(args), PyTuple_GET_SIZE(args));
}

namespace {

// `Response300(data)` and `Response301(data)` made from the call's own
// arguments, without the tuple a type call builds; any other call (keywords,
// a replaced constructor) takes the record's usual way.
template <const auto& fields>
PyObject* from_list_call(native::Layout& layout, PyObject* type, PyObject* const* args, std::size_t nargsf,
                         PyObject* kwnames) {
    if (!kwnames && PyVectorcall_NARGS(nargsf) == 1 && native::is_untouched(layout, type))
        return from_field_list<fields>(layout, args, 1);
    return native::detail::record_vectorcall(type, args, nargsf, kwnames);
}

}  // namespace

PyObject* reply_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return from_list_call<codec::kReplyFields>(*g_layouts.reply, type, args, nargsf, kwnames);
}
PyObject* fill_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return from_list_call<codec::kFillFields>(*g_layouts.fill, type, args, nargsf, kwnames);
}

}  // namespace korvane::bind::trade::ordercodec
