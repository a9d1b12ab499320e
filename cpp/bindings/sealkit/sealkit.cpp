// korvane.sealkit.sealkit: the facade users are given for certificate signing.
// Each operation checks its arguments, calls the SealEngine operation of the
// same name (looked up at every call) and returns its result unchanged.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"

#include "sealkit/argcheck.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/python_class.hpp"
#include "runtime/pyops.hpp"
#include "runtime/names.hpp"
#include "runtime/allocation.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
using korvane::bind::static_method;
using korvane::bind::sealkit::Accepts;
using korvane::bind::sealkit::check_argument;
using namespace nb::literals;

namespace {

// Borrowed pointer to the module's attribute dict. Because forward reads SealEngine from it on
// every call, rebinding sealkit.SealEngine after import changes which class every operation
// reaches.
PyObject* module_dict = nullptr;  // set once at load; the module outlives every call

// The type that forward requires of a non-None result. Each value maps to one builtin type object:
// str, dict or int.
enum class Result { Str, Dict, Int };

// Calls SealEngine.<operation>(*args) and checks the result's declared type.
nb::object forward(const char* operation, Result declared, const nb::tuple& args) {
    // PyDict_GetItem gives a borrowed reference and returns null without raising. Null here means
    // SealEngine was deleted from the module, and that case becomes an AttributeError.
    PyObject* engine = PyDict_GetItem(module_dict, interned<"SealEngine">().ptr());
    if (engine == nullptr) throw nb::attribute_error("module has no attribute SealEngine");
    // SealEngine may be the caller's own class, whose code may let the GIL go.
    korvane::bind::Owned method = korvane::bind::attribute(engine, interned(operation));
    korvane::bind::Owned result = korvane::bind::parked([&] { return PyObject_CallObject(method.ptr(), args.ptr()); });
    // None skips the type check whatever the declared type, so any operation may answer None.
    if (result.is_none()) return std::move(result).object();
    PyTypeObject* type = Py_TYPE(result.ptr());
    // The match is by type identity, not isinstance, so subclasses fail. Since bool subclasses
    // int, a get_error_code that returns True raises "get_error_code must return int, not bool".
    PyTypeObject* expected = declared == Result::Str    ? &PyUnicode_Type
                             : declared == Result::Dict ? &PyDict_Type
                                                        : &PyLong_Type;
    if (type != expected) {
        std::string message = std::string(operation) + " must return " + expected->tp_name + ", not " + type->tp_name;
        throw nb::type_error(message.c_str());
    }
    return std::move(result).object();  // the operation's answer
}

// All four arguments must be str. They are checked in parameter order before SealEngine is looked
// up, then passed on positionally in that same order.
nb::object sign_pkcs1(nb::handle pfx_file, nb::handle pfx_password, nb::handle hash_algorithm, nb::handle plaintext) {
    check_argument("pfx_file", pfx_file, Accepts::Str);
    check_argument("pfx_password", pfx_password, Accepts::Str);
    check_argument("hash_algorithm", hash_algorithm, Accepts::Str);
    check_argument("plaintext", plaintext, Accepts::Str);
    return forward("sign_pkcs1", Result::Str,
                   korvane::bind::tuple_of(pfx_file, pfx_password, hash_algorithm, plaintext));
}

// detached is not checked and reaches the engine as given. When the caller omits it, the binding
// supplies False.
nb::object sign_pkcs7(nb::handle pfx_file, nb::handle pfx_password, nb::handle hash_algorithm, nb::handle plaintext,
                      nb::handle detached) {
    check_argument("pfx_file", pfx_file, Accepts::Str);
    check_argument("pfx_password", pfx_password, Accepts::Str);
    check_argument("hash_algorithm", hash_algorithm, Accepts::Str);
    check_argument("plaintext", plaintext, Accepts::Str);
    return forward("sign_pkcs7", Result::Str,
                   korvane::bind::tuple_of(pfx_file, pfx_password, hash_algorithm, plaintext, detached));
}

// Every argument may be str or None, and None is forwarded as None. Which combination is enough is
// left to SealEngine.parse_cert. The result must be a dict (or None).
nb::object parse_cert(nb::handle pfx_file, nb::handle pfx_password, nb::handle base64_cert) {
    check_argument("pfx_file", pfx_file, Accepts::StrOrNone);
    check_argument("pfx_password", pfx_password, Accepts::StrOrNone);
    check_argument("base64_cert", base64_cert, Accepts::StrOrNone);
    return forward("parse_cert", Result::Dict, korvane::bind::tuple_of(pfx_file, pfx_password, base64_cert));
}

// key_length may be an int or None, and None is the binding's default.
nb::object generate_key_pair(nb::handle key_length) {
    check_argument("key_length", key_length, Accepts::IntOrNone);
    return forward("generate_key_pair", Result::Str, korvane::bind::tuple_of(key_length));
}

// subject must be a dict or None; the result must be a str (or None).
nb::object generate_csr(nb::handle key_length, nb::handle hash_algorithm, nb::handle subject) {
    check_argument("key_length", key_length, Accepts::IntOrNone);
    check_argument("hash_algorithm", hash_algorithm, Accepts::StrOrNone);
    check_argument("subject", subject, Accepts::DictOrNone);
    return forward("generate_csr", Result::Str, korvane::bind::tuple_of(key_length, hash_algorithm, subject));
}

// SealEngine.get_error_code is called with no arguments, and its answer must be an int (or None).
nb::object get_error_code() { return forward("get_error_code", Result::Int, korvane::bind::tuple_of()); }

}  // namespace

NB_MODULE(sealkit, m) {
    // Takes the package by dropping the last dotted part of the module name, so
    // "korvane.sealkit.sealkit" imports "korvane.sealkit.sealengine". With no dot, rfind gives
    // npos and substr keeps the whole name, so "sealkit" imports "sealkit.sealengine".
    std::string package = nb::cast<std::string>(m.attr(interned<"__name__">()));
    package = package.substr(0, package.rfind('.'));
    // This module attribute is what forward looks up at each call, so it must be set before any
    // operation runs.
    m.attr(interned<"SealEngine">()) =
        nb::module_::import_((package + ".sealengine").c_str()).attr(interned<"SealEngine">());
    // The pointer is taken from the module itself, so it stays valid while the module lives.
    module_dict = m.attr(interned<"__dict__">()).ptr();

    // A plain class: no base but object, no constructor, no doc text, only the six operations.
    nb::dict attrs;
    // Setting __doc__ to None gives the class no doc text.
    attrs["__doc__"] = nb::none();
    // .none() on each argument lets None reach sign_pkcs1, so check_argument is what reports the
    // wrong type. The nb::sig text is the signature Python shows.
    attrs["sign_pkcs1"] = static_method(nb::cpp_function(
        &sign_pkcs1, nb::name("sign_pkcs1"), "pfx_file"_a.none(), "pfx_password"_a.none(), "hash_algorithm"_a.none(),
        "plaintext"_a.none(),
        nb::sig("def sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str")));
    // detached defaults to False here, which is the only default among the signing operations.
    attrs["sign_pkcs7"] = static_method(nb::cpp_function(
        &sign_pkcs7, nb::name("sign_pkcs7"), "pfx_file"_a.none(), "pfx_password"_a.none(), "hash_algorithm"_a.none(),
        "plaintext"_a.none(), "detached"_a.none() = false,
        nb::sig("def sign_pkcs7(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str, "
                "detached: bool = False) -> str")));
    // All three arguments default to None, so parse_cert() with no arguments reaches the engine
    // with three Nones.
    attrs["parse_cert"] = static_method(
        nb::cpp_function(&parse_cert, nb::name("parse_cert"), "pfx_file"_a.none() = nb::none(),
                         "pfx_password"_a.none() = nb::none(), "base64_cert"_a.none() = nb::none(),
                         nb::sig("def parse_cert(pfx_file: Optional[str] = None, pfx_password: Optional[str] = None, "
                                 "base64_cert: Optional[str] = None) -> dict")));
    // Called with no argument, key_length reaches the engine as None.
    attrs["generate_key_pair"] = static_method(
        nb::cpp_function(&generate_key_pair, nb::name("generate_key_pair"), "key_length"_a.none() = nb::none(),
                         nb::sig("def generate_key_pair(key_length: Optional[int] = None) -> str")));
    attrs["generate_csr"] = static_method(nb::cpp_function(
        &generate_csr, nb::name("generate_csr"), "key_length"_a.none() = nb::none(),
        "hash_algorithm"_a.none() = nb::none(), "subject"_a.none() = nb::none(),
        nb::sig("def generate_csr(key_length: Optional[int] = None, hash_algorithm: Optional[str] = None, "
                "subject: Optional[dict] = None) -> str")));
    // Each attribute is wrapped by static_method, so the operations are called on SealKit itself
    // with no self.
    attrs["get_error_code"] = static_method(
        nb::cpp_function(&get_error_code, nb::name("get_error_code"), nb::sig("def get_error_code() -> int")));
    // The attrs dict becomes the body of the SealKit class in module m.
    korvane::bind::make_plain_class(m, "SealKit", attrs);
    korvane::bind::finish_module(m);
}
