#pragma once
// A plain Python class made with type() from a class body: what the registries
// of constants and the login data are made with (sessions are nanobind classes,
// session/class.hpp).
#include <nanobind/nanobind.h>
#include "runtime/names.hpp"

namespace korvane::bind {

// The class `name` of module `m`, made from `body` and set on the module.
inline nanobind::object make_plain_class(nanobind::module_& m, const char* name, nanobind::dict body) {
    body["__module__"] = m.attr(interned<"__name__">());
    body["__qualname__"] = name;
    nanobind::object cls =
        nanobind::module_::import_("builtins").attr(interned<"type">())(name, nanobind::make_tuple(), body);
    m.attr(interned(name)) = cls;
    return cls;
}

}  // namespace korvane::bind
