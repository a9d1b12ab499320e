#pragma once
// Record types that keep their values natively and behave as Python data
// classes: field order, repr, ==, dataclasses.fields/asdict/replace, copy and
// pickle. Generated at module load from a table of fields.
//
// A record is filled by position from native values (text, whole number,
// real number, flag, number lists, or any Python object) by whichever module
// makes it: the type carries its Layout in a capsule, so a session module
// fills records of a type that a record module owns. The fill converts every
// field in one pass; each field's Python value is made once, as the number is
// put or (texts and lists) when the record is handed out, into a slot that the
// interpreter reads as fast as a __slots__ attribute (a lazily made value
// would need a descriptor call on every read, several times slower). Records
// are made and read with the GIL held.
//
// Here a type is made from its definition: the Python type, its layout, and
// the description of an equivalent data class.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/library_entry.hpp"
#include "cpython/object_layouts.hpp"
#include "runtime/method.hpp"
#include "records/native_compare_copy.hpp"
#include "records/native_construct.hpp"
#include "records/native_filler.hpp"
#include "records/native_gc.hpp"
#include "records/native_repr.hpp"
#include "records/records.hpp"
#include "runtime/names.hpp"
#include "runtime/python_class.hpp"

namespace korvane::bind::native {

namespace nb = nanobind;

namespace detail {

inline const char* python_type_name(Type type) {
    switch (type) {
        case Type::Text: return "str";
        case Type::Int: return "int";
        case Type::Float: return "float";
        case Type::Bool: return "bool";
        case Type::FloatList:
        case Type::IntList: return "list";
        case Type::Object: return "object";
    }
    return "object";
}

// The signature of a record made either from the values its positional
// constructor takes (`parameters`, positional only) or from every field by
// keyword (`fields`, the data-class signature): one signature that binds
// both calls, so each parameter has a default, `...`, since the other way
// leaves it out.
inline nb::object either_form(nb::handle fields, const char* parameters) {
    nb::object keyword_only =
        nb::module_::import_("inspect").attr(interned<"Parameter">()).attr(interned<"KEYWORD_ONLY">());
    std::string line = std::string("def __init__(") + parameters + ", /)";
    nb::object positional = korvane::bind::read_declaration(line, nb::none(), true, true).signature;
    nb::list both;
    for (nb::handle parameter : positional.attr(interned<"parameters">()).attr(interned<"values">())())
        both.append(parameter.attr(interned<"replace">())(nb::arg("default") = nb::ellipsis()));
    for (nb::handle parameter : fields.attr(interned<"parameters">()).attr(interned<"values">())())
        both.append(
            parameter.attr(interned<"replace">())(nb::arg("kind") = keyword_only, nb::arg("default") = nb::ellipsis()));
    return fields.attr(interned<"replace">())(nb::arg("parameters") = both);
}

// Gives the native type the data-class description of an equivalent data class.
inline void describe_as_dataclass(nb::module_& m, nb::handle type, const RecordDef& def) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::dict annotations;
    nb::dict body;
    body["__annotations__"] = annotations;
    for (const FieldDef& field : def.fields) {
        annotations[field.name] = field.declared ? nb::str(field.declared) : python_type(python_type_name(field.type));
        if (!std::holds_alternative<Required>(field.initial)) {
            nb::dict options;
            options["default"] = python_default(field.initial);
            body[field.name] = dataclasses.attr(interned<"field">())(**options);
        }
    }
    nb::object shadow = make_data_class(m, def.name, body, def.name);
    for (const char* name : {"__dataclass_fields__", "__dataclass_params__", "__match_args__", "__annotations__"})
        nb::setattr(type, interned(name), shadow.attr(interned(name)));
    // inspect.signature finds no constructor signature on a native type by itself.
    nb::object signature = nb::module_::import_("inspect").attr(interned<"signature">())(shadow);
    if (def.from_args_parameters) signature = either_form(signature, def.from_args_parameters);
    if (!def.from_args || def.from_args_parameters) nb::setattr(type, interned<"__signature__">(), signature);
}

}  // namespace detail

// Makes the record type, sets it as module attribute `def.name` and returns it.
inline nb::object make_type(nb::module_& m, const RecordDef& def) {
    if (!detail::new_object_function())
        detail::new_object_function() =
            nb::object(nb::module_::import_("copyreg").attr(interned<"__newobj__">())).release().ptr();
    // The layout, member table and names live as long as the process.
    auto* layout = new Layout;
    layout->name = def.name;
    layout->fields.assign(def.fields.begin(), def.fields.end());
    layout->from_args = def.from_args;
    if (def.from_args_keyword) layout->from_args_keyword = interned(def.from_args_keyword).release().ptr();
    for (const FieldDef& field : def.fields) {
        layout->plain &= field.type == Type::Text || field.type == Type::Int || field.type == Type::Float ||
                         field.type == Type::Bool;
        layout->names.push_back(interned(field.name).release().ptr());
        layout->repr_prefixes.push_back((layout->repr_prefixes.empty() ? layout->name + "(" : ", ") + field.name + "=");
        layout->defaults.push_back(
            std::holds_alternative<Required>(field.initial) ? nullptr : python_default(field.initial).release().ptr());
    }
    // Read-only: the interpreter still reads them as __slots__, and every
    // write goes through record_setattro, which tracks the record.
    auto* members = new PyMemberDef[def.fields.size() + 1]{};
    for (std::size_t i = 0; i < def.fields.size(); ++i)
        members[i] = {def.fields[i].name, Py_T_OBJECT_EX,
                      static_cast<Py_ssize_t>(sizeof(Record) + i * sizeof(PyObject*)), Py_READONLY, nullptr};
    std::string module_name = nb::cast<std::string>(m.attr(interned<"__name__">()));
    auto* qualified = new std::string(module_name + "." + def.name);
    PyType_Slot slots[] = {
        // Every slot that can run Python code is a way into the library.
        {Py_tp_new, reinterpret_cast<void*>(Guarded<detail::record_new, "record __new__">::call)},
        {Py_tp_init, reinterpret_cast<void*>(Guarded<detail::record_init, "record __init__">::call)},
        {Py_tp_dealloc, reinterpret_cast<void*>(detail::kDealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(detail::traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(Guarded<detail::clear, "record clear">::call)},
        {Py_tp_repr, reinterpret_cast<void*>(Guarded<detail::record_repr, "record __repr__">::call)},
        {Py_tp_setattro, reinterpret_cast<void*>(Guarded<detail::record_setattro, "record __setattr__">::call)},
        {Py_tp_richcompare, reinterpret_cast<void*>(Guarded<detail::record_compare, "record comparison">::call)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_members, members},
        {Py_tp_methods, detail::kMethods},
        {Py_tp_doc, const_cast<char*>(def.doc ? def.doc : "")},
        {0, nullptr},
    };
    PyType_Spec spec{qualified->c_str(), static_cast<int>(sizeof(Record)), 1, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                     slots};
    nb::object type = nb::steal(PyType_FromSpec(&spec));
    if (!type.is_valid()) throw nb::python_error();
    layout->type = reinterpret_cast<PyTypeObject*>(type.ptr());
    // The type's own table, which its descriptors point into (a copy of `members`).
    layout->members = static_cast<const PyMemberDef*>(PyType_GetSlot(layout->type, Py_tp_members));
    layout->own_new = layout->type->tp_new;
    layout->own_init = layout->type->tp_init;
    layout->own_repr = layout->type->tp_repr;
    // Not inherited: a subclass is called through type.__call__ as usual.
    cpython::set_class_call(layout->type, Guarded<detail::record_vectorcall, "record call">::call);
    nb::object own_new = nb::steal(PyCFunction_NewEx(&detail::kNewDef, type.ptr(), nullptr));
    if (!own_new.is_valid() || PyDict_SetItemString(cpython::class_dict(layout->type), "__new__", own_new.ptr()) != 0)
        throw nb::python_error();
    PyType_Modified(layout->type);
    detail::made_layouts().push_back(layout);
    nb::setattr(type, interned(kLayoutAttribute), nb::capsule(layout, kLayoutCapsule));
    detail::describe_as_dataclass(m, type, def);
    m.attr(interned(def.name)) = type;
    return type;
}

}  // namespace korvane::bind::native
