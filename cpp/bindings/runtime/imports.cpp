// A module's wholesale imports; see imports.hpp.
#include "runtime/imports.hpp"

#include <string>

#include <nanobind/stl/string.h>
#include "runtime/names.hpp"

namespace korvane::bind {

// With an __all__, exactly its names are copied, underscored ones included, and a name listed
// there that the module lacks raises AttributeError. Without one, dir() of the module is filtered
// instead.
void import_public(nb::module_& into, const char* module_name) {
    nb::module_ source = nb::module_::import_(module_name);
    if (nb::hasattr(source, interned<"__all__">())) {
        for (nb::handle name : source.attr(interned<"__all__">())) nb::setattr(into, name, source.attr(name));
        return;
    }
    // PyObject_Dir gives a new reference, or null with the error set; stealing it and then
    // checking validity turns that null into a thrown python_error.
    nb::object names = nb::steal(PyObject_Dir(source.ptr()));
    if (!names.is_valid()) throw nb::python_error();
    for (nb::handle name : names) {
        if (nb::cast<std::string>(name).starts_with("_")) continue;
        nb::setattr(into, name, source.attr(name));
    }
}

void import_public(nb::module_& into, std::initializer_list<const char*> module_names) {
    for (const char* module_name : module_names) import_public(into, module_name);
}

void import_public_if_present(nb::module_& into, const char* module_name) {
    try {
        nb::module_::import_(module_name);
    } catch (nb::python_error& e) {
        // Only the module itself being absent is swallowed. If "pkg.extra" fails to import
        // "numpy", or its parent "pkg" is missing, the error's name differs from module_name and
        // it is rethrown.
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        nb::object missing = nb::getattr(e.value(), interned<"name">(), nb::none());
        if (missing.is_none() || nb::cast<std::string>(nb::str(missing)) != module_name) throw;
        return;
    }
    import_public(into, module_name);
}

void import_names(nb::module_& into, const char* module_name, std::initializer_list<const char*> names) {
    nb::module_ source = nb::module_::import_(module_name);
    // Names are bound one at a time, so one that is missing raises after the earlier ones are
    // already set in `into`.
    for (const char* name : names) into.attr(interned(name)) = source.attr(interned(name));
}

}  // namespace korvane::bind
