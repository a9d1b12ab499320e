#pragma once
// The row record classes: a class made with type() whose constructor takes
// exactly a dict and copies each field's value, unchanged, from the key of
// the same name. Calling the class itself with one row, as the facade does
// for every row of a table, makes the record in one step while the class is
// as it was made: the object as the class's __new__ makes it, then each
// field set as the constructor sets it, without the interpreter's call of
// the constructor (its look-up, its arguments' binding). Any other call, of
// a subclass or of the class once its constructor, __new__ or __setattr__
// was replaced, is the class's usual call.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "runtime/library_entry.hpp"
#include "cpython/object_layouts.hpp"
#include "runtime/method.hpp"
#include "runtime/names.hpp"
#include "records/records.hpp"
#include "records/released_later.hpp"
#include "runtime/text.hpp"
#include "runtime/allocation.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/owned.hpp"
#include "runtime/pyops.hpp"

namespace korvane::bind {

namespace nb = nanobind;

namespace detail {

// The field names of a class: interned texts, as attribute names are, each
// a row key and the attribute it sets. Kept for the process, as the classes are.
using Keys = std::vector<PyObject*>;

// Each field of `self` set from `row` (a dict itself), in declaration order,
// through the object's own attribute store: its class's __setattr__ when it
// has one. The store of an object the class call made as made is the
// interpreter's own, writing a fresh object (`made_here`); any other is the
// program's code (a __setattr__, a descriptor, the finaliser of a value
// replaced): through run_or_park.
inline void set_fields(PyObject* self, nb::handle row, const Keys& keys, bool made_here) {
    setattrofunc store = Py_TYPE(self)->tp_setattro;
    native::ReleaseList released;  // a value the program's store took out of the row
    RowItems items(row);
    for (PyObject* key : keys) {
        Owned value = items(key);
        const int failed =
            made_here ? store(self, key, value.ptr()) : run_or_park([&] { return store(self, key, value.ptr()); });
        released.replaced(value.release().ptr());
        if (failed != 0) throw nb::python_error();
    }
}

// A class made here, and what shows it is still as made.
struct RowClass {
    PyTypeObject* type;
    PyObject* init;  // the constructor in the class's namespace
    initproc own_init;
    Keys keys;
};

inline std::vector<RowClass*>& row_classes() {
    static auto* made = new std::vector<RowClass*>;  // kept for the process, as the classes are
    return *made;
}

// Whether the class's __new__, __init__ and __setattr__ are as made. False
// with a Python error set when the look-up failed.
inline bool as_made(const RowClass& made) {
    PyTypeObject* type = made.type;
    if (type->tp_new != PyBaseObject_Type.tp_new || type->tp_init != made.own_init ||
        type->tp_setattro != PyObject_GenericSetAttr)
        return false;
    return PyDict_GetItemWithError(cpython::class_dict(type), interned<"__init__">().ptr()) == made.init;
}

inline PyObject* no_arguments() {
    static PyObject* empty = PyTuple_New(0);  // kept for the process
    return empty;
}

inline PyObject* call(PyObject* cls, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    RowClass* made = nullptr;
    for (RowClass* each : row_classes())
        if (reinterpret_cast<PyObject*>(each->type) == cls) made = each;
    if (!made || PyVectorcall_NARGS(nargsf) != 1 || (kwnames && PyTuple_GET_SIZE(kwnames) != 0) ||
        !PyDict_CheckExact(args[0]))
        return parked_class_call(cls, args, nargsf, kwnames);
    if (!as_made(*made)) return PyErr_Occurred() ? nullptr : parked_class_call(cls, args, nargsf, kwnames);
    PyObject* record = made->type->tp_new(made->type, no_arguments(), nullptr);
    if (!record) return nullptr;
    CaughtFailure failure;
    try {
        set_fields(record, args[0], made->keys, true);
        return record;
    } catch (...) {
        failure = caught_failure();
    }
    // Let go after the catch block: the class may have a finaliser of the program's.
    release_now(record);
    raise_failure(std::move(failure));
    return nullptr;
}

}  // namespace detail

// The `__init__(self, data)` shared by every row record.
inline nb::object row_constructor(const char* class_name, const detail::Keys& keys) {
    nb::object function = nb::cpp_function(
        [&keys](nb::handle self, nb::handle data) {
            if (!PyDict_CheckExact(data.ptr())) {
                throw nb::type_error(("argument \"data\" must be dict, not " + type_name_of(data)).c_str());
            }
            detail::set_fields(self.ptr(), data, keys, false);
        },
        nb::is_method(), nb::arg("data").none(), nb::name("__init__"));
    return make_method(function, std::string(class_name) + ".__init__", Annotations::Declared,
                       "def __init__(self, data: dict)");
}

// Whether a row record is a data class or a plain class with identity equality.
enum class RowKind { DataClass, Plain };

// Builds the row record class, sets it as module attribute `class_name` and returns it.
inline nb::object make_row_record(nb::module_& m, const char* class_name, std::span<const RowField> fields,
                                  const char* doc, RowKind kind) {
    nb::dict annotations;
    detail::Keys keys;
    for (const RowField& field : fields) {
        annotations[field.name] = field.type;
        keys.push_back(interned(field.name).release().ptr());
    }
    auto& made = *new detail::RowClass{nullptr, nullptr, nullptr, std::move(keys)};
    nb::object init = row_constructor(class_name, made.keys);
    nb::dict body;
    body["__doc__"] = doc ? nb::object(nb::str(doc)) : nb::none();
    body["__annotations__"] = annotations;
    body["__init__"] = init;
    nb::object cls =
        kind == RowKind::DataClass ? make_data_class(m, class_name, body) : make_plain_class(m, class_name, body);
    made.type = reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr());  // kept for the process, as its entry is
    made.init = init.release().ptr();
    made.own_init = made.type->tp_init;
    if (!detail::as_made(made)) throw nb::type_error("a row record class is not as made");
    detail::row_classes().push_back(&made);
    cpython::set_class_call(made.type, Guarded<detail::call, "row record call">::call);
    return cls;
}

}  // namespace korvane::bind
