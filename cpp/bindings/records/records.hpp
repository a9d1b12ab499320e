#pragma once
// Record types that behave as Python data classes (field order, repr, ==,
// dataclasses.fields/asdict), generated at module load from a C++ table.
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>

#include "runtime/method.hpp"
#include "runtime/plain_class.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

namespace nb = nanobind;

// A field's default; Required marks a field without one (it must come first).
struct Required {};
struct NoneValue {};
using DefaultValue = std::variant<Required, NoneValue, const char*, long long, double, bool>;

// A default that must be a fresh mutable object per instance.
enum class Factory { List, Dict };

struct Field {
    const char* name;
    const char* type;  // "str", "int", "float", "bool", "list", "dict", "object"
    std::variant<DefaultValue, Factory> initial = DefaultValue{NoneValue{}};
};

inline nb::object python_type(const char* type) {
    std::string t(type);
    if (t == "object") return nb::module_::import_("typing").attr(interned<"Any">());
    return nb::module_::import_("builtins").attr(interned(type));
}

inline nb::object python_default(const DefaultValue& value) {
    return std::visit(
        [](const auto& v) -> nb::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Required> || std::is_same_v<T, NoneValue>) return nb::none();
            else if constexpr (std::is_same_v<T, const char*>) return nb::str(v);
            else if constexpr (std::is_same_v<T, bool>) return nb::bool_(v);
            else if constexpr (std::is_same_v<T, long long>) return nb::int_(v);
            else return nb::float_(v);
        },
        value);
}

// Builds the data class, sets it as module attribute `name` and returns it.
// `namespace_` may carry extra class attributes or methods.
inline nb::object make_record(nb::module_& m, const char* name, const std::vector<Field>& fields,
                              nb::dict namespace_ = nb::dict(), const char* doc = nullptr) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::list specs;
    for (const Field& field : fields) {
        nb::object type = python_type(field.type);
        if (const auto* factory = std::get_if<Factory>(&field.initial)) {
            nb::object make = nb::module_::import_("builtins")
                                  .attr(*factory == Factory::List ? interned<"list">() : interned<"dict">());
            nb::dict kwargs;
            kwargs["default_factory"] = make;
            specs.append(nb::make_tuple(field.name, type, dataclasses.attr(interned<"field">())(**kwargs)));
            continue;
        }
        const auto& value = std::get<DefaultValue>(field.initial);
        if (std::holds_alternative<Required>(value)) {
            specs.append(nb::make_tuple(field.name, type));
        } else {
            nb::dict kwargs;
            kwargs["default"] = python_default(value);
            specs.append(nb::make_tuple(field.name, type, dataclasses.attr(interned<"field">())(**kwargs)));
        }
    }
    namespace_["__module__"] = m.attr(interned<"__name__">());
    give_signatures(namespace_, name);
    nb::dict kwargs;
    kwargs["namespace"] = namespace_;
    nb::object cls = dataclasses.attr(interned<"make_dataclass">())(name, specs, **kwargs);
    // Python 3.12+ make_dataclass sets __module__ from its caller's frame
    // (the import machinery here), over the namespace's; pickle needs ours.
    cls.attr(interned<"__module__">()) = m.attr(interned<"__name__">());
    // Python 3.13 gives the methods it writes the module of the class as made
    // (the import machinery here); tools that find their source expect ours.
    nb::dict body = nb::borrow<nb::dict>(
        nb::module_::import_("builtins").attr(interned<"dict">())(cls.attr(interned<"__dict__">())));
    for (auto [key, value] : body)
        if (PyFunction_Check(value.ptr())) nb::setattr(value, interned<"__module__">(), m.attr(interned<"__name__">()));
    if (doc) cls.attr(interned<"__doc__">()) = doc;
    m.attr(interned(name)) = cls;
    return cls;
}

// A field of a record built from one answer row (records/row_classes.hpp).
struct RowField {
    const char* name;
    const char* type;  // declared type text, kept in __annotations__ only
};

enum class RowKind { DataClass, Plain };

// data[key] of a dict itself: the value, or KeyError(key) as Python raises it.
inline nb::object dict_item(nb::handle dict, nb::handle key) {
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (!found) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.ptr());
        throw nb::python_error();
    }
    return nb::borrow(found);
}

// row[key]: a dict itself read directly, another object through its own item lookup.
inline nb::object row_item(nb::handle row, nb::handle key) {
    if (PyDict_CheckExact(row.ptr())) return dict_item(row, key);
    PyObject* value = PyObject_GetItem(row.ptr(), key.ptr());
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

// The values of one answer row, read key after key in the order the record
// declares its fields. An answer writes a row's keys in that order, so a dict
// itself is walked entry by entry while each entry's key is the very key
// asked for (an exact str of the same text): that entry is the one a look-up
// finds, keys being unique. From the first other entry on, keys are looked up.
class RowItems {
public:
    explicit RowItems(nb::handle row) : row_(row), walking_(PyDict_CheckExact(row.ptr())) {}

    // row[key]; `key` is an exact str.
    nb::object operator()(PyObject* key) {
        if (walking_) {
            PyObject *entry_key, *value;
            if (PyDict_Next(row_.ptr(), &position_, &entry_key, &value) && same_text(entry_key, key))
                return nb::borrow(value);
            walking_ = false;
        }
        return row_item(row_, key);
    }

private:
    static bool same_text(PyObject* entry_key, PyObject* key) {
        if (entry_key == key) return true;
        if (!PyUnicode_CheckExact(entry_key) || !PyUnicode_IS_COMPACT_ASCII(entry_key) ||
            !PyUnicode_IS_COMPACT_ASCII(key) || PyUnicode_GET_LENGTH(entry_key) != PyUnicode_GET_LENGTH(key))
            return false;
        return std::memcmp(PyUnicode_DATA(entry_key), PyUnicode_DATA(key), std::size_t(PyUnicode_GET_LENGTH(key))) == 0;
    }

    nb::handle row_;
    bool walking_;
    Py_ssize_t position_ = 0;
};

// A class made with type() from its help text, its annotations (the declared
// fields) and, when valid, its own constructor; set as module attribute `name`.
// A data class (dataclasses.dataclass, no options) when `as_dataclass`: the
// constructor given then stays in place of a generated one.
inline nb::object make_declared_class(nb::module_& m, const char* name, nb::object doc, nb::dict annotations,
                                      nb::object init, bool as_dataclass) {
    nb::dict namespace_;
    namespace_["__doc__"] = doc;
    namespace_["__annotations__"] = annotations;
    if (init.is_valid()) namespace_["__init__"] = init;
    nb::object cls = make_plain_class(m, name, namespace_);
    if (!as_dataclass) return cls;
    cls = nb::module_::import_("dataclasses").attr(interned<"dataclass">())(cls);
    m.attr(interned(name)) = cls;
    return cls;
}

// A data class without fields whose class attribute of its own name is a
// process-wide registry dictionary, empty at module load.
inline nb::object make_registry_holder(nb::module_& m, const char* name) {
    nb::dict namespace_;
    namespace_[name] = nb::dict();
    nb::object cls =
        nb::module_::import_("dataclasses").attr(interned<"dataclass">())(make_plain_class(m, name, namespace_));
    m.attr(interned(name)) = cls;
    return cls;
}

}  // namespace korvane::bind
