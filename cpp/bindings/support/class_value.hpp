#pragma once
// A class's value read by name once and kept while neither the class (its
// bases included) nor its metaclass changes: Python gives a changed class a
// new version tag, and the value is then read again. Only a value that is no
// descriptor is kept, so the kept value is what reading it would answer.
#include <nanobind/nanobind.h>

#include "support/names.hpp"

namespace korvane::bind {

namespace class_value_detail {

// The class's version tag; 0 while it has none that is valid.
inline unsigned int version_of(PyTypeObject* type) {
#ifdef Py_TPFLAGS_VALID_VERSION_TAG
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return type->tp_version_tag;
}

}  // namespace class_value_detail

// `cls.<Name>`, for a class read on every message. Under the GIL.
template <NameText Name>
nanobind::object class_value(nanobind::handle cls) {
    using class_value_detail::version_of;
    static PyObject* kept_class = nullptr;  // both kept for the process, as names are
    static PyObject* kept_value = nullptr;
    static unsigned int class_version = 0, meta_version = 0;
    if (!PyType_Check(cls.ptr())) return cls.attr(name<Name>());
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (cls.ptr() == kept_class && class_version != 0 && version_of(type) == class_version &&
        version_of(Py_TYPE(type)) == meta_version)
        return nanobind::borrow(kept_value);
    nanobind::object value = cls.attr(name<Name>());
    // Looking the name up gave both classes a valid tag if they can have one.
    const unsigned int version = version_of(type), meta = version_of(Py_TYPE(type));
    if (version != 0 && meta != 0 && !Py_TYPE(value.ptr())->tp_descr_get) {
        Py_INCREF(cls.ptr());
        Py_XDECREF(kept_class);
        kept_class = cls.ptr();
        Py_XSETREF(kept_value, nanobind::object(value).release().ptr());
        class_version = version;
        meta_version = meta;
    }
    return value;
}

}  // namespace korvane::bind
