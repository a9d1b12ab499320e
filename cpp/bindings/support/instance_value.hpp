#pragma once
// An attribute of an object read on every order (a session's own fields, the
// login's settings and account), as the interpreter reads it: the value found
// in the object's own dict is reused while that dict and the object's class
// are unchanged, which their versions tell (a dict's moves with every store
// into it, a class's with every change of it or a base), so the usual read
// costs no probe. From 3.13 a store through the object no longer moves the
// version of its dict, so there (and in free-threaded builds) every read is
// by name. Used with the GIL held.
#include <cstdint>

#include <nanobind/nanobind.h>

#include "support/class_value.hpp"
#include "support/dict_version.hpp"
#include "support/names.hpp"

#if PY_VERSION_HEX < 0x030D0000 && !defined(Py_GIL_DISABLED)
#define KORVANE_INSTANCE_DICT_VERSION 1
#endif

namespace korvane::bind {

class InstanceName {
public:
    // `object.<key>` (an interned text), a new reference; raises as the read does.
    nanobind::object read(nanobind::handle object, PyObject* key) {
#ifdef KORVANE_INSTANCE_DICT_VERSION
        PyTypeObject* type = Py_TYPE(object.ptr());
        if (type == type_ && class_value_detail::version_of(type) == type_version_) {
            PyObject** dict = _PyObject_GetDictPtr(object.ptr());
            if (dict && *dict == dict_ && dict_version(*dict) == dict_version_) return nanobind::borrow(value_);
        }
        if (PyObject* found = own_value(object.ptr(), key)) return nanobind::borrow(found);
        if (PyErr_Occurred()) nanobind::raise_python_error();
#endif
        PyObject* value = PyObject_GetAttr(object.ptr(), key);
        if (!value) nanobind::raise_python_error();
        return nanobind::steal(value);
    }

private:
#ifdef KORVANE_INSTANCE_DICT_VERSION
    // The value of the object's own dict, borrowed, when that is what reading
    // the attribute answers: the object's class reads attributes the usual
    // way and holds no data descriptor of that name, which would answer
    // first. Null otherwise, or with a Python error set. Kept when found.
    PyObject* own_value(PyObject* object, PyObject* key) {
        PyTypeObject* type = Py_TYPE(object);
        if (type->tp_getattro != PyObject_GenericGetAttr) return nullptr;
        PyObject* on_class = _PyType_Lookup(type, key);  // gives the class a version tag if it can have one
        if (on_class && Py_TYPE(on_class)->tp_descr_set) return nullptr;
        PyObject** slot = _PyObject_GetDictPtr(object);
        if (!slot || !*slot) return nullptr;
        const nanobind::object dict = nanobind::borrow(*slot);  // as the interpreter holds it while it looks
        const std::uint64_t version = dict_version(dict.ptr());
        PyObject* value = PyDict_GetItemWithError(dict.ptr(), key);
        const unsigned int type_version = class_value_detail::version_of(type);
        // A key's comparison may have run Python code that changed either.
        if (value && type_version != 0 && dict_version(dict.ptr()) == version && Py_TYPE(object) == type) {
            // Borrowed: the dict holds it until its version moves. Versions are
            // never reused, so a dict or class made later at the same address
            // does not match.
            type_ = type;
            type_version_ = type_version;
            dict_ = dict.ptr();
            dict_version_ = version;
            value_ = value;
        }
        return value;
    }

    PyTypeObject* type_ = nullptr;
    unsigned int type_version_ = 0;
    PyObject* dict_ = nullptr;
    std::uint64_t dict_version_ = 0;
    PyObject* value_ = nullptr;
#endif
};

// `object.<Name>`, for an attribute read on every order.
template <NameText Name>
nanobind::object instance_value(nanobind::handle object) {
    static InstanceName known;
    return known.read(object, name<Name>().ptr());
}

}  // namespace korvane::bind
