#pragma once
// Record types that behave as Python data classes (field order, repr, ==,
// dataclasses.fields/asdict), generated at module load from a C++ table.
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>

#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "runtime/python_class.hpp"

namespace korvane::bind {

namespace nb = nanobind;

// A field's default; Required marks a field without one (it must come first).
struct Required {};
struct NoneValue {};
using DefaultValue = std::variant<Required, NoneValue, const char*, long long, double, bool>;

// A data-class field, required, declared with a Python type.
struct Field {
    const char* name;
    const char* type;  // "str", "int", "float", "bool", "list", "dict", "object"
};

inline nb::object python_type(const char* type) {
    const std::string_view t(type);
    if (t == "object") return nb::module_::import_("typing").attr(interned<"Any">());
    PyTypeObject* const builtin = t == "str"     ? &PyUnicode_Type
                                  : t == "int"   ? &PyLong_Type
                                  : t == "float" ? &PyFloat_Type
                                  : t == "bool"  ? &PyBool_Type
                                  : t == "list"  ? &PyList_Type
                                  : t == "dict"  ? &PyDict_Type
                                                 : nullptr;
    if (!builtin) throw std::invalid_argument(std::string("no field type ") + type);
    return nb::borrow(reinterpret_cast<PyObject*>(builtin));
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

// The data class `class_name` of module `m` with `fields`, in order.
inline nb::object make_record(nb::module_& m, const char* class_name, const std::vector<Field>& fields) {
    nb::dict annotations;
    for (const Field& field : fields) annotations[field.name] = python_type(field.type);
    nb::dict body;
    body["__module__"] = m.attr(interned<"__name__">());  // first, as a class statement has it
    body["__annotations__"] = annotations;
    return make_data_class(m, class_name, body);
}

// A field of a record built from one answer row (records/row_classes.hpp).
struct RowField {
    const char* name;
    const char* type;  // declared type text, kept in __annotations__ only
};

// row[key]: a dict itself read directly, another object through its own
// item lookup, the program's code.
inline Owned row_item(nb::handle row, nb::handle key) {
    if (PyDict_CheckExact(row.ptr())) return dict_item(row, key);
    return item_of(row, key);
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
    Owned operator()(PyObject* key) {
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

// A data class without fields whose class attribute of its own name is a
// process-wide registry dictionary, empty at module load.
inline nb::object make_registry_holder(nb::module_& m, const char* class_name) {
    nb::dict body;
    body[class_name] = nb::dict();
    return make_data_class(m, class_name, body);
}

}  // namespace korvane::bind
