#pragma once
// A native record in memory: its Python values, native slots and text bytes
// in one allocation (a reply's or fill's reused with its values, see
// native_gc.hpp), and its place in the cycle collector.
#include <cstdint>
#include <cstring>
#include <utility>

#include "records/native_layout.hpp"
#include "runtime/allocation.hpp"
#include "runtime/owned.hpp"

namespace korvane::bind::native {

// One native value. Texts are ranges of the record's own text bytes; list
// fields are ranges of the slots that follow the fields' own.
union Slot {
    double real;
    std::int64_t whole;
    struct {
        std::uint32_t offset, size;
    } range;
};

// Followed by: the Python value of each field (the type's member slots), the
// native values (one per field, then the list items), then the text bytes.
// ob_size is the number of bytes after the header the allocation holds.
struct Record {
    PyObject_VAR_HEAD Layout* layout;
    std::uint32_t slot_count;
    std::uint32_t text_size;
    std::uint32_t text_capacity;
    std::uint32_t tracked;  // in the cycle collector (records are tracked only through track())
};

inline Record* as_record(PyObject* self) { return reinterpret_cast<Record*>(self); }
inline std::size_t field_count(const Record* r) { return r->layout->fields.size(); }
inline PyObject** cache_of(Record* r) { return reinterpret_cast<PyObject**>(r + 1); }
inline Slot* slots_of(Record* r) { return reinterpret_cast<Slot*>(cache_of(r) + field_count(r)); }
inline char* text_of(Record* r) { return reinterpret_cast<char*>(slots_of(r) + r->slot_count); }

inline void track(Record* r) {
    if (!r->tracked) {
        PyObject_GC_Track(r);
        r->tracked = 1;
    }
}

namespace detail {

using korvane::bind::is_plain_non_text;
using korvane::bind::is_plain_value;

// Tracks the record once a field holds a value that could lead back to it,
// as the interpreter does for a dict.
inline void track_if_needed(Record* r, PyObject* value) {
    if (!r->tracked && !is_plain_value(value)) track(r);
}

}  // namespace detail

// Releases what a kept record still holds: atoms (see dealloc), but a fill
// that failed midway may have left it anything, whose release may run Python
// code: through run_or_park.
inline void release_kept_values(Record* r) {
    PyObject** values = cache_of(r);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) {
        PyObject* value = std::exchange(values[i], nullptr);
        if (!value || detail::is_plain_value(value)) Py_XDECREF(value);
        else run_or_park([value] { Py_DECREF(value); });
    }
}

// A record of `slots` native slots and room for `text_bytes`, its fields and
// slots not yet written; null when out of memory. A type that keeps freed
// records with their values (Layout::keeps_values) hands one out: with
// `held`, with those values, and `held` says so; without, they are released.
inline Record* allocate_unwritten(Layout& layout, std::size_t slots, std::size_t text_bytes, bool* held = nullptr) {
    std::size_t fields = layout.fields.size();
    std::size_t bytes = fields * sizeof(PyObject*) + slots * sizeof(Slot) + text_bytes;
    if (bytes > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "record too large");
        return nullptr;
    }
    Record* r = nullptr;
    while (layout.kept_count > 0 && !r) {
        Record* candidate = layout.kept[--layout.kept_count];
        if (std::size_t(Py_SIZE(candidate)) >= bytes) {
            r = candidate;
        } else {
            release_kept_values(candidate);
            PyObject_GC_Del(candidate);
        }
    }
    if (r) {
        if (held) *held = true;
        else release_kept_values(r);
        PyObject_InitVar(reinterpret_cast<PyVarObject*>(r), layout.type, Py_SIZE(r));
    } else {
        r = PyObject_GC_NewVar(Record, layout.type, static_cast<Py_ssize_t>(bytes));
        if (!r) return nullptr;
    }
    r->layout = &layout;
    r->slot_count = static_cast<std::uint32_t>(slots);
    r->text_size = 0;
    r->text_capacity = static_cast<std::uint32_t>(text_bytes);
    r->tracked = 0;
    return r;
}

// A zeroed record of `slots` native slots and room for `text_bytes`; null when out of memory.
inline Record* allocate_slots(Layout& layout, std::size_t slots, std::size_t text_bytes) {
    Record* r = allocate_unwritten(layout, slots, text_bytes);
    if (r) std::memset(cache_of(r), 0, layout.fields.size() * sizeof(PyObject*) + slots * sizeof(Slot));
    return r;
}

// A zeroed record of `list_items` extra slots and room for `text_bytes`; null when out of memory.
inline Record* allocate(Layout& layout, std::size_t list_items, std::size_t text_bytes) {
    return allocate_slots(layout, layout.fields.size() + list_items, text_bytes);
}

// A zeroed record whose fields will all hold Python values: no native slots,
// so it stays small.
inline Record* allocate_values(Layout& layout) { return allocate_slots(layout, 0, 0); }

// As allocate_values, for a caller that writes every field before anything
// else can see the record (or zeroes them on the way out): zeroing them first
// cost as much as writing them.
inline Record* allocate_values_unwritten(Layout& layout) { return allocate_unwritten(layout, 0, 0); }

// As allocate_values_unwritten; a record reused from a type that keeps values
// comes with the values it held (`held` true), each an atom or null.
inline Record* allocate_values_held(Layout& layout, bool& held) {
    held = false;
    return allocate_unwritten(layout, 0, 0, &held);
}

}  // namespace korvane::bind::native
