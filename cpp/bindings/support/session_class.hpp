#pragma once
// Session modules as plain Python classes: the class is made with type() so
// every object keeps its fields in its own __dict__, and the operations are
// C++ functions bound as methods. Also the module's wholesale imports.
#include <initializer_list>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace korvane::bind {

namespace nb = nanobind;

// `from <module_name> import *` into `into`: the names of its __all__, else
// every name without a leading underscore.
inline void import_public(nb::module_& into, const char* module_name) {
    nb::module_ source = nb::module_::import_(module_name);
    if (nb::hasattr(source, "__all__")) {
        for (nb::handle name : source.attr("__all__")) nb::setattr(into, name, source.attr(name));
        return;
    }
    for (nb::handle name : nb::module_::import_("builtins").attr("dir")(source)) {
        if (nb::cast<std::string>(name).starts_with("_")) continue;
        nb::setattr(into, name, source.attr(name));
    }
}

// The same for a module that may not be part of this build yet: only the
// module itself being absent is tolerated, not a failure while it loads.
inline void import_public_if_present(nb::module_& into, const char* module_name) {
    try {
        nb::module_::import_(module_name);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        nb::object missing = nb::getattr(e.value(), "name", nb::none());
        if (missing.is_none() || nb::cast<std::string>(nb::str(missing)) != module_name) throw;
        return;
    }
    import_public(into, module_name);
}

// `from <module_name> import <names...>`.
inline void import_names(nb::module_& into, const char* module_name,
                         std::initializer_list<const char*> names) {
    nb::module_ source = nb::module_::import_(module_name);
    for (const char* name : names) into.attr(name) = source.attr(name);
}

// One annotated attribute of a class body; `has_value` gives it a class-level None.
struct Annotation {
    const char* name;
    const char* type_text;
    bool has_value = false;
};

class SessionClass {
public:
    SessionClass(nb::module_& m, const char* name, std::initializer_list<Annotation> annotations) {
        nb::dict body;
        nb::dict declared;
        body["__module__"] = m.attr("__name__");
        body["__qualname__"] = name;
        for (const Annotation& a : annotations) {
            declared[a.name] = a.type_text;
            if (a.has_value) body[a.name] = nb::none();
        }
        body["__annotations__"] = declared;
        type_ = nb::module_::import_("builtins").attr("type")(name, nb::make_tuple(), body);
        m.attr(name) = type_;
    }

    // Adds an operation; `f` takes the object as its first argument.
    template <typename F, typename... Extra>
    SessionClass& def(const char* name, F&& f, const Extra&... extra) {
        type_.attr(name) = nb::cpp_function(std::forward<F>(f), nb::name(name), nb::is_method(),
                                            nb::scope(type_), extra...);
        return *this;
    }

    const nb::object& type() const { return type_; }

private:
    nb::object type_;
};

// A plain class of named constants, defined in module `m`.
inline nb::object make_constants(nb::module_& m, const char* name, nb::dict values) {
    values["__module__"] = m.attr("__name__");
    values["__qualname__"] = name;
    nb::object cls = nb::module_::import_("builtins").attr("type")(name, nb::make_tuple(), values);
    m.attr(name) = cls;
    return cls;
}

}  // namespace korvane::bind
