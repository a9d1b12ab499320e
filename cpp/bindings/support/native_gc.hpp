#pragma once
// A native record's part in the cycle collector and its freeing: a record
// joins the collector only once a field holds a value that could lead back to
// it, and a freed record is kept for its type to reuse.
#include <algorithm>

#include "support/native_object.hpp"

namespace korvane::bind::native {

namespace detail {

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_VISIT(cache_of(r)[i]);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// An untracked record counts as no container at all: a dict or list holding
// only such records stays out of the collector too, so large tables of them
// are never walked. A record that takes a container field becomes one again.
inline int is_container(PyObject* self) { return as_record(self)->tracked != 0; }

inline int clear(PyObject* self) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_CLEAR(cache_of(r)[i]);
    return 0;
}

inline void dealloc(PyObject* self) {
    Record* r = as_record(self);
    PyTypeObject* type = Py_TYPE(self);
    Layout& layout = *r->layout;
    // Out of the collector, a record holds only plain values: kept with them,
    // for the next record's filler to write only what changed.
    if (layout.keeps_values && !r->tracked && layout.kept_count < Layout::kKept) {
        layout.kept[layout.kept_count++] = r;
        Py_DECREF(type);
        return;
    }
    if (r->tracked) PyObject_GC_UnTrack(self);
    // Nothing can reach a record being freed, so its fields are released
    // without being emptied first; a reused record is zeroed when taken.
    // Unrolled: a record is freed after every message, and the loop's own
    // count and jump were a third of releasing a field.
    PyObject** values = cache_of(r);
#pragma GCC unroll 4
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_XDECREF(values[i]);
    if (layout.kept_count < Layout::kKept) {
        if (layout.keeps_values) std::fill(values, values + field_count(r), nullptr);
        layout.kept[layout.kept_count++] = r;
    } else {
        PyObject_GC_Del(self);
    }
    Py_DECREF(type);
}

// Field assignment as usual; the record is tracked once a field holds a value
// that could lead back to it.
inline int record_setattro(PyObject* self, PyObject* name, PyObject* value) {
    const int result = PyObject_GenericSetAttr(self, name, value);
    if (result == 0 && value) track_if_needed(as_record(self), value);
    return result;
}

}  // namespace detail

}  // namespace korvane::bind::native
