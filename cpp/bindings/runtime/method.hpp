#pragma once
// Compiled operations as Python sees its own functions: a signature
// (inspect.signature, help()), annotations, a help text that starts with the
// operation's purpose, and a declaration line for the package's stubs. One
// method type, shared by every module of the package, wraps them (method.cpp).
// Home-made: nanobind's functions have no __signature__ or __annotations__ and take no new attributes.
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace korvane::bind {

namespace nb = nanobind;

// The signature and annotations of a "def name(...) -> result" line, read as
// Python reads a def statement. Only names, kinds and defaults count, besides
// the parameters' types when `parameters_annotated` and the result's when
// `result_annotated`.
struct Declared {
    nb::object signature;
    nb::dict annotations;
};

Declared read_declaration(const std::string& line, nb::handle defaults, bool parameters_annotated,
                          bool result_annotated);

// Whether a compiled function's declaration line holds declared types, or
// only the types nanobind reads off the C++ function (`object` for any value),
// which the Python surface does not declare; or whether only its result is declared.
enum class Annotations { Declared, Undeclared, ResultOnly };

// The method object for the compiled `function` (nanobind's), named
// `qualname`. `declaration` ("def name(...) -> result"; empty: the function's
// own) gives the signature; `doc`, when valid, the help text in place of the
// function's own.
nb::object make_method(nb::handle function, const std::string& qualname, Annotations annotations,
                       const std::string& declaration = {}, nb::handle doc = nb::handle());

// The method object for a private helper (a name with one leading
// underscore): the door alone, with no line in the package's stubs.
nb::object make_helper_method(nb::handle function, const std::string& qualname);
bool is_helper_name(std::string_view name);

// Calls of the method object `method` reach `direct` first from now on, with
// the method object as its first argument; it hands any call it does not take
// to `call_function`. The name, signature, help text and declaration stay.
void call_first(nb::handle method, vectorcallfunc direct);

// The method object's call of its compiled function, as made before `call_first`.
PyObject* call_function(PyObject* method, PyObject* const* args, size_t nargsf, PyObject* kwnames);

// Gives the compiled operation `name` of `cls` its help text and the
// declaration its stub shows; the operation itself declares no types, or only
// its result's.
void describe_operation(nb::handle cls, const char* name, const std::string& declaration, const char* doc,
                        Annotations annotations = Annotations::Undeclared);

// Wraps every compiled function of `cls` (and of the classes defined inside
// it) in a method object: the way into the library (runtime/library_entry.hpp).
// nanobind's property accessors stay its own: they copy plain C++ values and
// run Python code only through the parking helpers. Compiled functions without
// an object argument stay static.
void give_signatures(nb::handle cls, Annotations annotations);

// The same for every class defined by module `m` and its compiled functions:
// classes nanobind made declare the C++ types, classes made with type()
// only the names of their operations' parameters.
void give_signatures(nb::module_& m);

}  // namespace korvane::bind
