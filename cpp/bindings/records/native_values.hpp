/*
 * Turns a record's native slots into Python values: materialize builds field i according to its
 * declared type, and get_field hands out the value held in the record's cache.
 */
#pragma once
// A native record's field values: made from the native slots once, read back
// as Python values.
#include <cstdint>

#include "records/native_object.hpp"
#include "records/shared_numbers.hpp"

namespace korvane::bind::native {

namespace detail {

// Items live in further slots starting at range.offset: offset 5 and size 3 reads slots 5, 6 and
// 7.
inline PyObject* list_of(Record* r, const Slot& field, bool reals) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(field.range.size));
    if (!list) return nullptr;
    const Slot* items = slots_of(r) + field.range.offset;
    for (std::uint32_t k = 0; k < field.range.size; ++k) {
        PyObject* item = reals ? real_value(items[k].real) : whole_value(items[k].whole);
        if (!item) {
            // The entries not yet set in the partly filled list are null, which list deallocation
            // skips.
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), item);
    }
    return list;
}

// Null with a Python error set when conversion fails, such as text that is not valid UTF-8 under
// "strict".
inline PyObject* materialize(Record* r, std::size_t i) {
    const Slot& slot = slots_of(r)[i];
    switch (r->layout->fields[i].type) {
        case Type::Text:
            return PyUnicode_DecodeUTF8(text_of(r) + slot.range.offset, static_cast<Py_ssize_t>(slot.range.size),
                                        "strict");
        case Type::Int: return whole_value(slot.whole);
        case Type::Float: return real_value(slot.real);
        // Any nonzero whole number gives True.
        case Type::Bool: return PyBool_FromLong(static_cast<long>(slot.whole));
        case Type::FloatList: return list_of(r, slot, true);
        case Type::IntList: return list_of(r, slot, false);
        // An Object field has no native form here, so its slot yields None.
        case Type::Object: Py_RETURN_NONE;
    }
    Py_RETURN_NONE;
}

// A field's value (a new reference); AttributeError once it was deleted.
inline PyObject* get_field(PyObject* self, std::size_t i) {
    Record* r = as_record(self);
    PyObject* value = cache_of(r)[i];
    // A null cache entry means the field was deleted.
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "'%s' record has no value for field '%s'", r->layout->name.c_str(),
                     r->layout->fields[i].name);
        return nullptr;
    }
    Py_INCREF(value);
    return value;
}

}  // namespace detail

}  // namespace korvane::bind::native
