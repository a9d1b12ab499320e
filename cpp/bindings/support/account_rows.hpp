#pragma once
// Account records: data classes whose field i is read from the answer row's
// key "TAG<i>", converted as the record's table says, and their reply records.
// Annotations stay type-name texts ("int", "List[DPosition]").
#include <functional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "support/records.hpp"

namespace korvane::bind::account {

namespace nb = nanobind;

enum class Read {
    Text,         // stored as the row holds it
    CommonInt,    // Common.parse_number
    CommonFloat,  // Common.parse_float
    HostInt,      // int(value)
    HostFloat,    // float(value)
    Derived,      // not in the row; set by the record's own finishing step
};

struct TagField {
    const char* name;
    Read read;
};

enum class RowInput {
    AnyMapping,  // any object with item lookup by text key
    ExactDict,   // a dict itself; anything else is refused before a key is read
};

// Runs after the row's fields are set; `module` is the record's own module.
using Finish = std::function<void(nb::handle self, nb::handle module)>;

inline const char* type_text(Read read) {
    switch (read) {
        case Read::CommonInt:
        case Read::HostInt: return "int";
        case Read::CommonFloat:
        case Read::HostFloat: return "float";
        default: return "str";
    }
}

inline nb::object steal_or_raise(PyObject* value) {
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

// A dict is read directly; another object through its own item lookup.
inline nb::object row_value(nb::handle row, nb::handle key) {
    if (PyDict_CheckExact(row.ptr())) return dict_item(row, key);
    return steal_or_raise(PyObject_GetItem(row.ptr(), key.ptr()));
}

inline void require_dict(nb::handle data) {
    if (PyDict_CheckExact(data.ptr())) return;
    std::string given = type_name_of(data);
    throw nb::type_error(("Argument 'data' has incorrect type (expected dict, got " + given + ")").c_str());
}

// The `__init__(self, data)` of a row record.
inline nb::object tag_constructor(nb::handle module, const char* class_name, const std::vector<TagField>& fields,
                                  RowInput input, Finish finish) {
    struct Step {
        nb::object key;
        nb::object name;
        Read read;
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].read == Read::Derived) continue;
        steps.push_back({nb::str(("TAG" + std::to_string(i)).c_str()), nb::str(fields[i].name), fields[i].read});
    }
    nb::object function = nb::cpp_function(
        [module, steps, input, finish](nb::handle self, nb::handle data) {
            if (input == RowInput::ExactDict) require_dict(data);
            nb::object common;  // looked up in the module at each use, as a module global is
            for (const Step& step : steps) {
                nb::object value = row_value(data, step.key);
                switch (step.read) {
                    case Read::CommonInt:
                    case Read::CommonFloat:
                        if (!common.is_valid()) common = module.attr("Common");
                        value = common.attr(step.read == Read::CommonInt ? "parse_number" : "parse_float")(value);
                        break;
                    case Read::HostInt: value = steal_or_raise(PyNumber_Long(value.ptr())); break;
                    case Read::HostFloat: value = steal_or_raise(PyNumber_Float(value.ptr())); break;
                    default: break;
                }
                if (PyObject_SetAttr(self.ptr(), step.name.ptr(), value.ptr()) != 0) throw nb::python_error();
            }
            if (finish) finish(self, module);
        },
        nb::is_method(), nb::arg("data").none(), nb::name("__init__"));
    return make_method(function, std::string(class_name) + ".__init__", Annotations::Declared,
                       input == RowInput::ExactDict ? "def __init__(self, data: dict)" : "def __init__(self, data: object)");
}

struct RowRecord {
    const char* name;
    const char* title;
    RowInput input;
    std::vector<TagField> fields;  // declaration order
};

inline nb::object make_row_class(nb::module_& m, const RowRecord& record, const std::string& doc,
                                 Finish finish = nullptr) {
    nb::dict annotations;
    for (const TagField& field : record.fields) annotations[field.name] = type_text(field.read);
    return make_declared_class(m, record.name, nb::str(doc.c_str(), doc.size()), annotations,
                               tag_constructor(m, record.name, record.fields, record.input, std::move(finish)), true);
}

// A reply record: ok, error and, when `data_type` is given, data.
inline nb::object make_reply_class(nb::module_& m, const char* name, const std::string& doc,
                                   const char* data_type) {
    nb::dict annotations;
    annotations["ok"] = "bool";
    annotations["error"] = "str";
    if (data_type) annotations["data"] = data_type;
    return make_declared_class(m, name, nb::str(doc.c_str(), doc.size()), annotations, nb::object(), true);
}

// "\n    <title>\n    ": the help text form of the account record classes.
inline std::string indented(const char* title) { return std::string("\n    ") + title + "\n    "; }

}  // namespace korvane::bind::account
