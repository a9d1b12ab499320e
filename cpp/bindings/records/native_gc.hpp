#pragma once
// A native record's part in the cycle collector and its freeing: a record
// joins the collector once a field holds a value that could lead back to
// it (as a dict does), and a freed reply or fill is kept with its values.
#include "records/native_object.hpp"

namespace korvane::bind::native {

namespace detail {

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_VISIT(cache_of(r)[i]);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

inline int clear(PyObject* self) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_CLEAR(cache_of(r)[i]);
    return 0;
}

inline void dealloc(PyObject* self) {
    Record* r = as_record(self);
    Layout& layout = *r->layout;
    // A reply's or fill's record is kept with its values, for the next
    // record's filler to write only the fields that changed (an eighth of a
    // reply or fill). Safe: out of the collector, a record holds only atoms
    // (every write but a field descriptor's own tracks a record given
    // anything else, and __setstate__ drops the old values itself), so
    // releasing them later runs no Python code; the filler and
    // release_kept_values allow for a descriptor's value all the same.
    if (layout.keeps_values && !r->tracked && layout.kept_count < Layout::kKept) {
        layout.kept[layout.kept_count++] = r;
        Py_DECREF(layout.type);
        return;
    }
    if (r->tracked) PyObject_GC_UnTrack(self);
    // A long chain of records (each holding the next) is freed a bounded
    // depth at a time, as a chain of tuples is.
    Py_TRASHCAN_BEGIN(self, dealloc)
        // Nothing can reach a record being freed, so its fields are released
        // without being emptied first. Unrolled: a record is freed after every
        // message, and the loop's own count and jump were a third of releasing
        // a field.
        PyObject** values = cache_of(r);
#pragma GCC unroll 4
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_XDECREF(values[i]);
    PyObject_GC_Del(self);
    Py_DECREF(layout.type);
    Py_TRASHCAN_END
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
