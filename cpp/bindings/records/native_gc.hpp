#pragma once
// A native record's part in the cycle collector and its freeing: a record
// joins the collector once a field holds a value that could lead back to
// it (as a dict does), and a freed reply or fill is kept with its values.
#include <utility>

#include "cpython/object_layouts.hpp"
#include "runtime/library_entry.hpp"
#include "records/native_object.hpp"
#include "records/released_later.hpp"

namespace korvane::bind::native {

namespace detail {

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_VISIT(cache_of(r)[i]);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// The values go once every field is emptied: a finaliser one runs finds the
// record whole.
inline int clear(PyObject* self) {
    Record* r = as_record(self);
    ReleaseList released;
    for (std::size_t i = 0, n = field_count(r); i < n; ++i)
        if (PyObject* value = std::exchange(cache_of(r)[i], nullptr)) released.replaced(value);
    return 0;
}

inline void dealloc(PyObject* self);
// The type's slot: a release can run finalisers, so it passes the library's door.
inline constexpr destructor kDealloc = Guarded<dealloc, "record release">::call;

// The record's hold on its type: the last one, once the program has put
// another class in the type's place, frees the type and what its namespace
// holds of the program's.
inline void release_type(Layout& layout) { release_now(reinterpret_cast<PyObject*>(layout.type)); }

inline void dealloc(PyObject* self) {
    Record* r = as_record(self);
    Layout& layout = *r->layout;
    // A reply's or fill's record is kept with its values, for the next
    // record's filler to write only the fields that changed (a fifteenth of
    // a reply or fill). Safe: out of the collector, a record holds only atoms
    // (every write tracks a record given anything else: the members are
    // read-only, so no descriptor writes past record_setattro; and
    // __setstate__ drops the old values itself), so releasing them later
    // runs no Python code.
    if (layout.keeps_values && !r->tracked && layout.kept_count < Layout::kKept) {
        layout.kept[layout.kept_count++] = r;
        release_type(layout);
        return;
    }
    const bool tracked = r->tracked;
    if (tracked) PyObject_GC_UnTrack(self);
    // Nothing can reach a record being freed, so its fields are released
    // without being emptied first.
    PyObject** values = cache_of(r);
    const std::size_t n = field_count(r);
    if (!tracked && layout.plain) {
        // Out of the collector a plain record holds atoms only, whose release
        // runs no Python code, and heads no chain. Unrolled: a record is freed
        // after every message, and the loop's own count and jump were a third
        // of releasing a field.
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i) Py_XDECREF(values[i]);
        PyObject_GC_Del(self);
        release_type(layout);
        return;
    }
    // A tracked record's values, and the lists of one with list fields (the
    // program may have filled a list and let go of it), may run finalisers;
    // a long chain of records (each holding the next) is freed a bounded
    // depth at a time, as a chain of tuples is, and the frees the trashcan
    // put off run whatever finalisers they meet: all of it through
    // run_or_park.
    run_or_park([&] {
        Py_TRASHCAN_BEGIN(self, kDealloc) for (std::size_t i = 0; i < n; ++i) Py_XDECREF(values[i]);
        PyObject_GC_Del(self);
        Py_DECREF(layout.type);
        Py_TRASHCAN_END
    });
}

// The field `name` names on the record's type: its own member descriptor,
// found as the generic store finds it; -1 for any other attribute (another
// class's descriptor or value put in its place included).
inline Py_ssize_t own_field(Record* r, PyObject* name) {
    const PyMemberDef* member = cpython::described_member(cpython::class_attribute(Py_TYPE(r), name));
    const Layout& layout = *r->layout;
    if (!member || member < layout.members || member >= layout.members + layout.fields.size()) return -1;
    return member - layout.members;
}

// Field assignment and deletion, written here: the fields' members are
// read-only, so no write reaches a field past this, and the record is tracked
// once a field holds a value that could lead back to it. The value replaced is
// released once the field is written. Any other name takes the generic way.
inline int record_setattro(PyObject* self, PyObject* name, PyObject* value) {
    Record* r = as_record(self);
    const Py_ssize_t field = PyUnicode_Check(name) ? own_field(r, name) : -1;
    // A descriptor the program put on the type (in a field's place too) runs its own code.
    if (field < 0) return run_or_park([&] { return PyObject_GenericSetAttr(self, name, value); });
    PyObject** slot = cache_of(r) + field;
    PyObject* old = *slot;
    if (!value && !old) {
        PyErr_SetString(PyExc_AttributeError, r->layout->members[field].name);
        return -1;
    }
    *slot = Py_XNewRef(value);
    if (value) track_if_needed(r, value);
    release_now(old);
    return 0;
}

}  // namespace detail

}  // namespace korvane::bind::native
