#pragma once
// Equality, copy and pickle of native records, as a data class has them.
#include "runtime/library_entry.hpp"
#include "records/native_construct.hpp"
#include "records/native_values.hpp"
#include "records/released_later.hpp"

namespace korvane::bind::native {

namespace detail {

// Two atoms are compared here; any other value's == is the program's code.
inline int same_values(PyObject* x, PyObject* y) {
    if (is_plain_value(x) && is_plain_value(y)) return PyObject_RichCompareBool(x, y, Py_EQ);
    return run_or_park([&] { return PyObject_RichCompareBool(x, y, Py_EQ); });
}

inline PyObject* record_compare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    for (std::size_t i = 0, n = field_count(as_record(a)); i < n; ++i) {
        PyObject* x = get_field(a, i);
        PyObject* y = x ? get_field(b, i) : nullptr;
        int same = y ? same_values(x, y) : -1;
        // The comparison may have replaced the fields: these may be the last references.
        release_now(x);
        release_now(y);
        if (same < 0) return nullptr;
        if (!same) return PyBool_FromLong(op == Py_NE);
    }
    return PyBool_FromLong(op == Py_EQ);
}

// The field values by name; AttributeError when a field was deleted.
inline PyObject* record_getstate(PyObject* self, PyObject*) {
    const Layout& layout = *as_record(self)->layout;
    PyObject* values = PyDict_New();
    if (!values) return nullptr;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        PyObject* value = get_field(self, i);
        int failed = value ? PyDict_SetItem(values, layout.names[i], value) : -1;
        Py_XDECREF(value);
        if (failed) {
            Py_DECREF(values);
            return nullptr;
        }
    }
    return values;
}

// Sets every field from a state __getstate__ gave, as the constructor would
// from those keywords.
inline PyObject* record_setstate(PyObject* self, PyObject* state) {
    if (!PyDict_Check(state)) {
        PyErr_Format(PyExc_TypeError, "%s state must be a dict, not %s", as_record(self)->layout->name.c_str(),
                     Py_TYPE(state)->tp_name);
        return nullptr;
    }
    PyObject* no_arguments = PyTuple_New(0);
    const bool filled = no_arguments && refill(self, no_arguments, state);
    Py_XDECREF(no_arguments);
    if (!filled) return nullptr;
    Py_RETURN_NONE;
}

// copy, deepcopy and pickle make the record blank, remember it, then set its
// state, as they do for a data class: a record that holds itself (directly,
// through a list or through another record) is copied with its cycle.
// Pickles made by keyword construction (copyreg.__newobj_ex__) still load.
// copyreg.__newobj__, looked up as the module makes its first record type:
// an import inside a call could run the program's code. Kept for the process.
inline PyObject*& new_object_function() {
    static PyObject* function = nullptr;
    return function;
}

inline PyObject* record_reduce(PyObject* self, PyObject*) {
    PyObject* const new_object = new_object_function();
    PyObject* state = record_getstate(self, nullptr);
    if (!state) return nullptr;
    // Each tuple is whole before the next is made.
    PyObject* arguments = PyTuple_New(1);
    if (!arguments) {
        Py_DECREF(state);
        return nullptr;
    }
    PyTuple_SET_ITEM(arguments, 0, Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self))));
    PyObject* reduced = PyTuple_New(3);
    if (!reduced) {
        Py_DECREF(arguments);
        Py_DECREF(state);
        return nullptr;
    }
    PyTuple_SET_ITEM(reduced, 0, Py_NewRef(new_object));
    PyTuple_SET_ITEM(reduced, 1, arguments);
    PyTuple_SET_ITEM(reduced, 2, state);
    return reduced;
}

// copy.replace's hook, which data classes have from Python 3.13: a new record
// made as the constructor makes one from every field by keyword, the given
// ones changed. Defined on every version, so that the records and their stubs
// are the same on all.
inline PyObject* record_replace(PyObject* self, PyObject* args, PyObject* changes) {
    if (PyTuple_GET_SIZE(args) != 0) {
        PyErr_SetString(PyExc_TypeError, "__replace__() takes no positional arguments");
        return nullptr;
    }
    PyObject* values = record_getstate(self, nullptr);
    if (!values) return nullptr;
    PyObject* made =
        !changes || PyDict_Update(values, changes) == 0 ? construct(*as_record(self)->layout, args, values) : nullptr;
    Py_DECREF(values);
    return made;
}

inline PyMethodDef kMethods[] = {
    {"__reduce__", Guarded<record_reduce, "record __reduce__">::call, METH_NOARGS, nullptr},
    {"__getstate__", Guarded<record_getstate, "record __getstate__">::call, METH_NOARGS, nullptr},
    {"__setstate__", Guarded<record_setstate, "record __setstate__">::call, METH_O, nullptr},
    {"__replace__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Guarded<record_replace, "record __replace__">::call)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace detail

}  // namespace korvane::bind::native
