#pragma once
// Making a native record from a call's arguments as a data class's
// constructor does: positional values, keywords, defaults, or the type's own
// positional constructor.
#include <algorithm>
#include <utility>

#include "runtime/library_entry.hpp"
#include "runtime/pyops.hpp"
#include "cpython/object_layouts.hpp"
#include "records/native_object.hpp"
#include "records/released_later.hpp"

namespace korvane::bind::native {

namespace detail {

// The field a keyword names, or -1.
inline Py_ssize_t field_named(const Layout& layout, PyObject* keyword) {
    std::size_t n = layout.names.size();
    for (std::size_t i = 0; i < n; ++i)
        if (layout.names[i] == keyword) return Py_ssize_t(i);  // keywords are usually the interned names
    for (std::size_t i = 0; i < n; ++i) {
        int same = PyUnicode_Check(keyword) ? PyUnicode_Compare(layout.names[i], keyword) : 1;
        if (same == 0) return Py_ssize_t(i);
    }
    return -1;
}

// Gives every field not set its default and tracks the record if a value
// needs it; false, with a TypeError set, when a required field is not set.
inline bool complete(Record* r) {
    const Layout& layout = *r->layout;
    PyObject** values = cache_of(r);
    const std::size_t n = layout.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i]) continue;
        if (!layout.defaults[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing argument '%s'", layout.name.c_str(), layout.fields[i].name);
            return false;
        }
        values[i] = Py_NewRef(layout.defaults[i]);
    }
    for (std::size_t i = 0; i < n; ++i) track_if_needed(r, values[i]);
    return true;
}

// A data class's constructor: positional values in field order, then
// keywords (each a name, its value and its field or -1 when not known yet,
// handed to the visitor by `keywords(visit)`), then defaults. A keyword's
// field once found is given to `found(position, field)`.
template <class Keywords, class Found = void (*)(Py_ssize_t, Py_ssize_t)>
PyObject* construct(
    Layout& layout, PyObject* const* args, Py_ssize_t given, Keywords&& keywords,
    Found&& found = [](Py_ssize_t, Py_ssize_t) {}) {
    const char* name = layout.name.c_str();
    std::size_t n = layout.fields.size();
    if (std::size_t(given) > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional arguments (%zd given)", name, n, given);
        return nullptr;
    }
    Record* r = allocate_values(layout);
    if (!r) return nullptr;
    PyObject** values = cache_of(r);
    for (Py_ssize_t i = 0; i < given; ++i) values[i] = Py_NewRef(args[i]);
    bool failed = false;
    Py_ssize_t position = 0;
    keywords([&](PyObject* keyword, PyObject* value, Py_ssize_t known) {
        if (failed) return;
        Py_ssize_t i = known >= 0 ? known : field_named(layout, keyword);
        found(position++, i);
        if (i < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", name, keyword);
            failed = true;
        } else if (i < given) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name, layout.fields[i].name);
            failed = true;
        } else {
            values[i] = Py_NewRef(value);
        }
    });
    if (failed || !complete(r)) {
        Py_DECREF(r);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(r);
}

inline PyObject* construct(Layout& layout, PyObject* args, PyObject* kwargs) {
    return construct(layout, cpython::tuple_items(args), PyTuple_GET_SIZE(args), [&](auto&& visit) {
        Py_ssize_t position = 0;
        PyObject *keyword, *value;
        while (kwargs && PyDict_Next(kwargs, &position, &keyword, &value)) visit(keyword, value, -1);
    });
}

// A record none of whose fields holds a value: one made blank, or one whose
// every field was deleted.
inline bool is_blank(Record* r) {
    PyObject** values = cache_of(r);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i)
        if (values[i]) return false;
    return true;
}

// Gives `self` the values a constructor call with these arguments would give
// a new record, with the same checks; false with a Python error set, `self`
// unchanged, when they fail.
inline bool refill(PyObject* self, PyObject* args, PyObject* kwargs) {
    Record* r = as_record(self);
    PyObject* made = construct(*r->layout, args, kwargs);
    if (!made) return false;
    PyObject** values = cache_of(r);
    PyObject** given = cache_of(as_record(made));
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) {
        std::swap(values[i], given[i]);
        track_if_needed(r, values[i]);
    }
    // The values `self` held before are dropped here, once `self` is whole,
    // not kept with the record `made` when its type keeps a freed record's
    // values: they may be anything.
    ReleaseList released;
    for (std::size_t i = 0, n = field_count(r); i < n; ++i)
        if (given[i]) released.replaced(std::exchange(given[i], nullptr));
    Py_DECREF(made);
    return true;
}

inline PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    Layout* layout = layout_of_type(type);
    if (!layout) return nullptr;
    bool has_keywords = kwargs && PyDict_GET_SIZE(kwargs) > 0;
    // Called without arguments, as copy and pickle do, it makes the record
    // blank, for __init__ or __setstate__ to fill: a record holding itself is
    // then seen by the copy's memo before its values are copied.
    if (PyTuple_GET_SIZE(args) == 0 && !has_keywords) return reinterpret_cast<PyObject*>(allocate_values(*layout));
    if (layout->from_args && PyTuple_GET_SIZE(args) > 0) {
        if (!has_keywords) return layout->from_args(type, args);
        PyErr_Format(PyExc_TypeError, "%s() takes positional arguments or keywords, not both", layout->name.c_str());
        return nullptr;
    }
    if (layout->from_args_keyword && has_keywords && PyDict_GET_SIZE(kwargs) == 1) {
        PyObject* value = dict_lookup(kwargs, layout->from_args_keyword);
        if (value) {
            PyObject* one = PyTuple_New(1);
            if (one) PyTuple_SET_ITEM(one, 0, Py_NewRef(value));
            PyObject* record = one ? layout->from_args(type, one) : nullptr;
            Py_XDECREF(one);
            return record;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    return construct(*layout, args, kwargs);
}

// The type's `__new__` as callers see it, bound to the record type: the
// interpreter's own wrapper refuses to make a record once `__new__` has been
// replaced, so a replacement that calls the original, or the original put
// back, would stop working.
inline PyObject* record_new_of(PyObject* owner, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 1) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(): not enough arguments",
                     reinterpret_cast<PyTypeObject*>(owner)->tp_name);
        return nullptr;
    }
    PyObject* type = PyTuple_GET_ITEM(args, 0);
    if (!PyType_Check(type) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), reinterpret_cast<PyTypeObject*>(owner))) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(X): X is not a subtype of %s",
                     reinterpret_cast<PyTypeObject*>(owner)->tp_name, reinterpret_cast<PyTypeObject*>(owner)->tp_name);
        return nullptr;
    }
    PyObject* rest = PyTuple_GetSlice(args, 1, count);
    if (!rest) return nullptr;
    PyObject* record = record_new(reinterpret_cast<PyTypeObject*>(type), rest, kwargs);
    Py_DECREF(rest);
    return record;
}

inline PyMethodDef kNewDef = {
    "__new__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Guarded<record_new_of, "record __new__">::call)),
    METH_VARARGS | METH_KEYWORDS, "__new__($type, *args, **kwargs)\n--\n\nCreate and return a new object."};

// Calling the type without the tuple and dict of arguments that type.__call__
// builds: what record_new and the no-op record_init do together. A replaced
// __new__ or __init__, and keywords to a type with a positional constructor,
// take the usual way.
inline PyObject* record_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* type = reinterpret_cast<PyTypeObject*>(callable);
    Layout* layout = made_layout(type);
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const bool untouched = layout && type->tp_new == layout->own_new && type->tp_init == layout->own_init;
    if (untouched && !layout->from_args) {
        // The field of each keyword, copied from the last call's when this call
        // names the same keywords (a call site passes the same tuple every
        // time): making the record may run the program's code (a value's
        // conversion) that makes records with other keywords, which replace
        // the layout's copy.
        Py_ssize_t fields[kKeywordsKept];
        const bool keep = keyword_count <= kKeywordsKept;
        const bool known = keep && kwnames && kwnames == layout->last_keywords;
        if (known) std::copy_n(layout->last_keyword_fields, keyword_count, fields);
        PyObject* record = construct(
            *layout, args, given,
            [&](auto&& visit) {
                for (Py_ssize_t k = 0; k < keyword_count; ++k)
                    visit(PyTuple_GET_ITEM(kwnames, k), args[given + k], known ? fields[k] : -1);
            },
            [&](Py_ssize_t position, Py_ssize_t field) {
                if (keep) fields[position] = field;
            });
        // The layout's copy is guarded by the GIL (the modules declare no
        // free-threading support); the names are held, so a tuple made later
        // at the same address cannot match.
        if (kwnames && keep && !known && record) {
            Py_XSETREF(layout->last_keywords, Py_NewRef(kwnames));
            std::copy_n(fields, keyword_count, layout->last_keyword_fields);
        }
        return record;
    }
    // Whole before the dict is made.
    PyObject* positional = PyTuple_New(given);
    if (!positional) return nullptr;
    for (Py_ssize_t i = 0; i < given; ++i) PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
    if (untouched && given > 0 && !keyword_count) {
        PyObject* record = layout->from_args(type, positional);
        Py_DECREF(positional);
        return record;
    }
    PyObject* keywords = keyword_count ? PyDict_New() : nullptr;
    PyObject* result = nullptr;
    if (keywords || !keyword_count) {
        bool filled = true;
        for (Py_ssize_t k = 0; k < keyword_count && filled; ++k)
            filled = PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, k), args[given + k]) == 0;
        // A replaced __new__ or __init__ is the program's code.
        if (filled) result = run_or_park([&] { return PyType_Type.tp_call(callable, positional, keywords); });
    }
    Py_DECREF(positional);
    Py_XDECREF(keywords);
    return result;
}

// The values are set when the record is made; __init__ takes the
// constructor's arguments and leaves them, so a replaced __init__ may still
// call the original one. A blank record (made by __new__ without arguments)
// is filled from them.
inline int record_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!is_blank(as_record(self))) return 0;
    return refill(self, args, kwargs) ? 0 : -1;
}

}  // namespace detail

}  // namespace korvane::bind::native
