#pragma once
// The classes that hold no C++ state, each kind made one way. Sessions and
// objects owning a native resource are nanobind classes (session/class.hpp,
// their own modules); the records read on hot paths are native record types
// (records/native_record.hpp).
#include <nanobind/nanobind.h>

#include "runtime/allocation.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

// Both makers: the class `class_name` of module `m` made from `body`, set as
// the module's attribute of that name; when `qualname` is given, named so and
// held by the caller instead (a class inside another, a class made for its
// description).

// A plain class (constant and static-method holders, LoginData, row records
// compared by identity). type(), not nb::class_: callers use it as an
// ordinary class (type(cls) is type, made by calling, assignable attributes).
inline nanobind::object make_plain_class(nanobind::module_& m, const char* class_name, nanobind::dict body,
                                         const char* qualname = nullptr) {
    body["__module__"] = m.attr(interned<"__name__">());
    body["__qualname__"] = qualname ? qualname : class_name;
    nanobind::object cls =
        nanobind::handle(reinterpret_cast<PyObject*>(&PyType_Type))(class_name, nanobind::make_tuple(), body);
    if (!qualname) m.attr(interned(class_name)) = cls;
    return cls;
}

// `function` as a static method, for a plain class's body.
inline nanobind::object static_method(nanobind::handle function) {
    PyObject* made = PyStaticMethod_New(function.ptr());
    if (!made) throw nanobind::python_error();
    return nanobind::steal(made);
}

// A data class: the plain class of `body` given to dataclasses.dataclass (no
// options), which changes it in place, so a constructor in `body` stays in
// place of a generated one. Not make_dataclass: from 3.12 it gives the class
// and its methods the caller's module (the import machinery here).
inline nanobind::object make_data_class(nanobind::module_& m, const char* class_name, nanobind::dict body,
                                        const char* qualname = nullptr) {
    return nanobind::module_::import_("dataclasses")
        .attr(interned<"dataclass">())(make_plain_class(m, class_name, body, qualname));
}

}  // namespace korvane::bind
