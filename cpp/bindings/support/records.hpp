#pragma once
// Record types that behave as Python data classes (field order, repr, ==,
// dataclasses.fields/asdict), generated at module load from a C++ table.
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>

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
    if (t == "object") return nb::module_::import_("typing").attr("Any");
    return nb::module_::import_("builtins").attr(type);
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
            nb::object make = nb::module_::import_("builtins").attr(*factory == Factory::List ? "list" : "dict");
            nb::dict kwargs;
            kwargs["default_factory"] = make;
            specs.append(nb::make_tuple(field.name, type, dataclasses.attr("field")(**kwargs)));
            continue;
        }
        const auto& value = std::get<DefaultValue>(field.initial);
        if (std::holds_alternative<Required>(value)) {
            specs.append(nb::make_tuple(field.name, type));
        } else {
            nb::dict kwargs;
            kwargs["default"] = python_default(value);
            specs.append(nb::make_tuple(field.name, type, dataclasses.attr("field")(**kwargs)));
        }
    }
    namespace_["__module__"] = m.attr("__name__");
    nb::dict kwargs;
    kwargs["namespace"] = namespace_;
    nb::object cls = dataclasses.attr("make_dataclass")(name, specs, **kwargs);
    if (doc) cls.attr("__doc__") = doc;
    m.attr(name) = cls;
    return cls;
}

// Builds a plain class (not a data class) with class-level defaults, for
// records that the Python side treats as simple attribute bags.
inline nb::object make_plain_class(nb::module_& m, const char* name, nb::dict namespace_) {
    namespace_["__module__"] = m.attr("__name__");
    nb::object cls = nb::module_::import_("builtins").attr("type")(name, nb::make_tuple(), namespace_);
    m.attr(name) = cls;
    return cls;
}

}  // namespace korvane::bind
