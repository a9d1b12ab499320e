// The one method type of the package and the signatures it carries; see method.hpp.
#include "runtime/method.hpp"

#include <cstddef>
#include <regex>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "cpython/object_layouts.hpp"
#include "runtime/allocation.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/library_entry.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "runtime/python_class.hpp"

namespace korvane::bind {

namespace detail {

namespace {

// The object layout of the method type. `vectorcall` is found through the __vectorcalloffset__
// member and always holds enter. `function` is the wrapped callable, and the fields after it are
// served as read-only attributes. `declaration` may be null, as it is for helper methods.
struct MethodObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    vectorcallfunc direct;   // call_first's, or null
    const char* entered_by;  // the qualified name's text, for the exposure log
    PyObject* function;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* signature;
    PyObject* annotations;
    PyObject* declaration;
};

// Forwards the arguments untouched, nargsf flags included, so the wrapped function may use the
// PY_VECTORCALL_ARGUMENTS_OFFSET slot before args.
PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(reinterpret_cast<MethodObject*>(self)->function, args, nargsf, kwnames);
}

// Every call of a method object: the library's way in.
PyObject* enter(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    // The thread stays exposed for the whole call, `direct` included. In a nested call the thread
    // is already exposed, so the entry changes nothing.
    const LibraryEntry entry(m->entered_by);
    // `direct` is handed the method object, not the function, so it can still reach the function
    // through call_function.
    return (m->direct ? m->direct : call)(self, args, nargsf, kwnames);
}

// Read through a class: the method itself; through an object: bound to it.
PyObject* bind(PyObject* self, PyObject* instance, PyObject*) {
    // A lookup on the class passes a null or None instance and gets the method itself as a new
    // reference. Otherwise it gets a bound method whose call prepends the instance and still goes
    // through enter.
    if (!instance || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<compiled method %U>", reinterpret_cast<MethodObject*>(self)->qualname);
}

// Visits its own heap type too, since each instance holds a reference to it.
int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(m->function);
    Py_VISIT(m->name);
    Py_VISIT(m->qualname);
    Py_VISIT(m->module);
    Py_VISIT(m->doc);
    Py_VISIT(m->signature);
    Py_VISIT(m->annotations);
    Py_VISIT(m->declaration);
    return 0;
}

// Py_CLEAR nulls each field before dropping it, so code run by a release sees null, not a freed
// object. The raw pointers (vectorcall, direct, entered_by) are left as they are.
int clear(PyObject* self) {
    auto* m = reinterpret_cast<MethodObject*>(self);
    Py_CLEAR(m->function);
    Py_CLEAR(m->name);
    Py_CLEAR(m->qualname);
    Py_CLEAR(m->module);
    Py_CLEAR(m->doc);
    Py_CLEAR(m->signature);
    Py_CLEAR(m->annotations);
    Py_CLEAR(m->declaration);
    return 0;
}

// The type is read first and released last because the instance owns a reference to it. Untracking
// comes before clearing so the collector never walks a half-cleared object.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Py_T_OBJECT_EX makes reading a null field raise AttributeError rather than return None: a helper
// method therefore has no __nb_signature__.
#define KORVANE_METHOD_MEMBER(name, field) {name, Py_T_OBJECT_EX, offsetof(MethodObject, field), Py_READONLY, nullptr}

// __vectorcalloffset__ is how PyType_FromSpec learns where each instance keeps its vectorcall
// function, which Py_TPFLAGS_HAVE_VECTORCALL requires.
PyMemberDef members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(MethodObject, vectorcall), Py_READONLY, nullptr},
    KORVANE_METHOD_MEMBER("__name__", name),
    KORVANE_METHOD_MEMBER("__qualname__", qualname),
    KORVANE_METHOD_MEMBER("__module__", module),
    KORVANE_METHOD_MEMBER("__doc__", doc),
    KORVANE_METHOD_MEMBER("__signature__", signature),
    KORVANE_METHOD_MEMBER("__annotations__", annotations),
    // nanobind's stub generator writes a member's own declaration line as it stands.
    KORVANE_METHOD_MEMBER("__nb_signature__", declaration),
    {nullptr, 0, 0, 0, nullptr},
};

#undef KORVANE_METHOD_MEMBER

// The namespace the declared types are read in, as a function's: its
// module's (typing.get_type_hints resolves the annotation texts there).
PyObject* globals(PyObject* self, void*) {
    // `module` may be None for a function given no module. PyUnicode_Check then fails and a fresh
    // empty dict is returned.
    PyObject* module = reinterpret_cast<MethodObject*>(self)->module;
    PyObject* found = PyUnicode_Check(module) ? PyImport_GetModule(module) : nullptr;
    if (!found) {
        // PyImport_GetModule returns null without an error when the name is not in sys.modules,
        // giving the empty dict. Null with an error set is a failed lookup, which is passed on.
        if (PyErr_Occurred()) return nullptr;
        return PyDict_New();
    }
    // PyModule_GetDict lends its result, so it gains a reference before the module's is dropped.
    PyObject* names = PyModule_GetDict(found);
    Py_XINCREF(names);
    Py_DECREF(found);
    return names;
}

PyGetSetDef getset[] = {
    {"__globals__", globals, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Calls made with a tuple and dict, such as PyObject_Call, are routed through PyVectorcall_Call
// into the same enter path.
PyType_Slot slots[] = {
    {Py_tp_members, members},
    {Py_tp_getset, getset},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(bind)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

// Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter call obj.m(x) as m(obj, x) without making the
// bound method bind would return, which gives the same result. The type gets no
// Py_TPFLAGS_BASETYPE, so it has no subclasses, and exact type checks cover every instance.
PyType_Spec spec = {
    "korvane.method",
    sizeof(MethodObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

// The one method type of the interpreter: made by the first module that
// needs it and kept in the interpreter's own dictionary for the others.
PyTypeObject* method_type() {
    // The type is cached once per module copy. Every copy looks it up under spec.name in the
    // interpreter's dictionary, so all of them share one type, and method_object's identity check
    // accepts methods made by any of them. The cached reference is never released.
    static PyTypeObject* type = nullptr;
    if (type) return type;
    PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!shared) throw nb::python_error();
    // PyDict_GetItem lends the value and swallows lookup errors, which then read as absent.
    PyObject* found = PyDict_GetItem(shared, interned(spec.name).ptr());
    if (!found) {
        nb::object made = nb::steal(PyType_FromSpec(&spec));
        if (!made.is_valid() || PyDict_SetItemString(shared, spec.name, made.ptr()) != 0) throw nb::python_error();
        found = made.ptr();
    }
    type = reinterpret_cast<PyTypeObject*>(Py_NewRef(found));
    return type;
}

// The name of a nanobind object's type ("nb_func", "nb_method", "nb_type"),
// or "" for any other object. These names are nanobind's internals, not its
// API: pyproject.toml bounds nanobind to the releases CI builds with.
std::string nanobind_kind(nb::handle value) {
    nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    // A type with a `__module__` member per instance (as this one) has no text there.
    nb::object module = type.attr(interned<"__module__">());
    // A type whose __module__ is not the text "nanobind" answers "", whatever its name.
    if (!nb::isinstance<nb::str>(module) || nb::cast<std::string>(module) != "nanobind") return "";
    return nb::cast<std::string>(type.attr(interned<"__name__">()));
}

// Functions and methods made by nanobind count, while its classes ("nb_type") do not.
bool is_compiled(nb::handle value) {
    std::string kind = nanobind_kind(value);
    return kind == "nb_func" || kind == "nb_method";
}

// A copy of a namespace, safe to iterate while the original changes.
nb::dict namespace_copy(nb::handle mapping) {
    // PyDict_Update copies from a dict or from any mapping, such as a class's mappingproxy. The
    // callers set attributes on the owner while iterating, which the copy keeps from disturbing
    // the loop.
    nb::dict copy = empty_dict();
    if (PyDict_Update(copy.ptr(), mapping.ptr()) != 0) throw nb::python_error();
    return copy;
}

nb::dict namespace_of(nb::handle owner) { return namespace_copy(owner.attr(interned<"__dict__">())); }

// nanobind writes a default as "\N", the index into its tuple of defaults.
const std::regex& default_mark() {
    // Matches a backslash followed by digits and captures the digits: "= \\0" becomes "=
    // __default_0" in read_declaration and "= ..." in a stub.
    static const std::regex mark(R"(\\(\d+))");
    return mark;
}

MethodObject* method_object(nb::handle method) {
    if (Py_TYPE(method.ptr()) != method_type()) throw nb::type_error("not a compiled method object");
    return reinterpret_cast<MethodObject*>(method.ptr());
}

}  // namespace

}  // namespace detail

// Parses the declaration line as a Python def and builds an inspect.Signature from it. For
// example, "def f(a: int, b: str = \\0) -> None" is parsed as "def f(a: int, b: str = __default_0)
// -> None: ...", and b's default becomes defaults[0].
Declared read_declaration(const std::string& line, nb::handle defaults, bool parameters_annotated,
                          bool result_annotated) {
    using namespace detail;
    nb::module_ ast = nb::module_::import_("ast");
    nb::module_ inspect = nb::module_::import_("inspect");
    nb::object parameter = inspect.attr(interned<"Parameter">());
    nb::object empty = parameter.attr(interned<"empty">());
    std::string source = std::regex_replace(line, default_mark(), "__default_$1") + ": ...";
    nb::object function = ast.attr(interned<"parse">())(source).attr(interned<"body">())[0];
    nb::object arguments = function.attr(interned<"args">());
    Declared declared;
    nb::list parameters;

    auto annotation = [&](nb::handle node, const char* key) -> nb::object {
        // The result's annotation follows result_annotated, and every parameter's follows
        // parameters_annotated. Each annotation that is kept is stored as unparsed text under the
        // parameter's name or "return", to be resolved later against __globals__.
        bool annotated = std::string_view(key) == "return" ? result_annotated : parameters_annotated;
        if (!annotated || node.is_none()) return empty;
        nb::object text = ast.attr(interned<"unparse">())(node);
        declared.annotations[key] = text;
        return text;
    };
    auto value = [&](nb::handle node) -> nb::object {
        if (node.is_none()) return empty;
        if (nb::isinstance(node, ast.attr(interned<"Name">()))) {
            std::string id = nb::cast<std::string>(node.attr(interned<"id">()));
            // substr(10) drops the ten characters of "__default_", leaving the index into
            // nanobind's defaults. Any other default must be a literal, or literal_eval raises.
            if (id.starts_with("__default_")) return defaults[std::stoi(id.substr(10))];
        }
        return ast.attr(interned<"literal_eval">())(node);
    };
    auto add = [&](nb::handle argument, const char* kind, nb::handle default_node) {
        std::string name = nb::cast<std::string>(argument.attr(interned<"arg">()));
        nb::dict options;
        options["default"] = value(default_node);
        options["annotation"] = annotation(argument.attr(interned<"annotation">()), name.c_str());
        parameters.append(parameter(name, parameter.attr(interned(kind)), **options));
    };

    // ast keeps positional-only and ordinary parameters apart but gives one defaults list for the
    // tail of both together. With posonly [a], args [b, c] and defaults [d], first_default is 3 -
    // 1 = 2, so only c gets d.
    nb::list positional = nb::list(arguments.attr(interned<"posonlyargs">()));
    std::size_t posonly = nb::len(positional);
    for (nb::handle a : arguments.attr(interned<"args">())) positional.append(a);
    nb::list positional_defaults = nb::list(arguments.attr(interned<"defaults">()));
    std::size_t first_default = nb::len(positional) - nb::len(positional_defaults);
    for (std::size_t i = 0; i < nb::len(positional); ++i) {
        nb::object node = i >= first_default ? nb::object(positional_defaults[i - first_default]) : nb::none();
        add(positional[i], i < posonly ? "POSITIONAL_ONLY" : "POSITIONAL_OR_KEYWORD", node);
    }
    if (!arguments.attr(interned<"vararg">()).is_none())
        add(arguments.attr(interned<"vararg">()), "VAR_POSITIONAL", nb::none());
    // kw_defaults pairs one-to-one with kwonlyargs and holds None where there is no default, which
    // `value` maps to Parameter.empty.
    nb::list keyword_defaults = nb::list(arguments.attr(interned<"kw_defaults">()));
    std::size_t i = 0;
    for (nb::handle a : arguments.attr(interned<"kwonlyargs">())) add(a, "KEYWORD_ONLY", keyword_defaults[i++]);
    if (!arguments.attr(interned<"kwarg">()).is_none())
        add(arguments.attr(interned<"kwarg">()), "VAR_KEYWORD", nb::none());

    nb::dict options;
    options["return_annotation"] = annotation(function.attr(interned<"returns">()), "return");
    // inspect.Signature rejects parameters out of order or with duplicate names by raising
    // ValueError.
    declared.signature = inspect.attr(interned<"Signature">())(parameters, **options);
    return declared;
}

nb::object make_method(nb::handle given, const std::string& qualname, Annotations annotations,
                       const std::string& declaration, nb::handle doc) {
    using namespace detail;
    // A method object made earlier (every compiled function gets one as it is
    // defined) is made again from its function.
    nb::handle function = Py_TYPE(given.ptr()) == method_type() ? method_object(given)->function : given;
    // Only the first entry of the function's __nb_signature__ is read. Its three items serve as
    // the declaration line, the docstring and the defaults tuple.
    nb::object own = nb::borrow(function.attr(interned<"__nb_signature__">())[0]);
    std::string line = declaration.empty() ? nb::cast<std::string>(own[0]) : declaration;
    // Annotations::Declared keeps parameter and result annotations, Undeclared keeps neither, and
    // any other value keeps only the result's.
    Declared declared =
        read_declaration(line, own[2], annotations == Annotations::Declared, annotations != Annotations::Undeclared);
    nb::object help = doc.is_valid() ? nb::borrow(doc) : nb::borrow(own[1]);
    std::string stub = std::regex_replace(line, default_mark(), "...") + ": ...";

    PyTypeObject* type = method_type();
    // Every field is filled after allocation. If a throw comes partway, `made` drops the object,
    // and dealloc releases only the fields already set, the rest still being null.
    nb::object made = nb::steal(type->tp_alloc(type, 0));
    if (!made.is_valid()) throw nb::python_error();
    auto* m = reinterpret_cast<MethodObject*>(made.ptr());
    m->vectorcall = enter;
    m->direct = nullptr;
    m->function = Py_NewRef(function.ptr());
    m->name = nb::object(function.attr(interned<"__name__">())).release().ptr();
    m->qualname = nb::str(qualname.c_str(), qualname.size()).release().ptr();
    m->entered_by = PyUnicode_AsUTF8(m->qualname);  // kept by the text, which the method holds for good
    if (!m->entered_by) throw nb::python_error();
    m->module = nb::object(function.attr(interned<"__module__">())).release().ptr();
    m->doc = help.release().ptr();
    m->signature = declared.signature.release().ptr();
    m->annotations = declared.annotations.release().ptr();
    m->declaration = nb::str(stub.c_str(), stub.size()).release().ptr();
    return made;
}

// A helper gets no annotations, and once its declaration is cleared, reading __nb_signature__
// raises AttributeError.
nb::object make_helper_method(nb::handle function, const std::string& qualname) {
    nb::object made = make_method(function, qualname, Annotations::Undeclared);
    Py_CLEAR(detail::method_object(made)->declaration);
    return made;
}

// "_helper" counts as a helper name, while "__init__" and "__private" do not.
bool is_helper_name(std::string_view name) { return name.starts_with("_") && !name.starts_with("__"); }

// From now on enter calls `direct` in place of forwarding, still inside the library entry.
void call_first(nb::handle method, vectorcallfunc direct) { detail::method_object(method)->direct = direct; }

PyObject* call_function(PyObject* method, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return detail::call(method, args, nargsf, kwnames);
}

// The function is taken from the class's __dict__ and not by attribute access, so no descriptor
// binds it. The replacement gets the qualname "Cls.name", the given declaration and the given doc.
void describe_operation(nb::handle cls, const char* name, const std::string& declaration, const char* doc,
                        Annotations annotations) {
    std::string qualname = nb::cast<std::string>(cls.attr(interned<"__qualname__">())) + "." + name;
    nb::object function = nb::borrow(nb::handle(cls.attr(interned<"__dict__">()))[name]);
    nb::setattr(cls, interned(name), make_method(function, qualname, annotations, declaration, nb::str(doc)));
}

namespace {

// A method object made from a function nanobind gave no module (one bound
// outside a scope) belongs to the module of the class that holds it, as
// tools that find an operation's source and its declared types expect.
void adopt_module(nb::handle method, nb::handle cls) {
    auto* m = detail::method_object(method);
    if (m->module == Py_None) Py_SETREF(m->module, nb::object(cls.attr(interned<"__module__">())).release().ptr());
}

}  // namespace

void give_signatures(nb::handle cls, Annotations annotations) {
    // Only classes whose qualname starts with "Outer." are recursed into, so a nested
    // "Outer.Inner" gets signatures while an alias to a class defined elsewhere is skipped.
    std::string prefix = nb::cast<std::string>(cls.attr(interned<"__qualname__">())) + ".";
    for (auto [key, value] : detail::namespace_of(cls)) {
        std::string name = nb::cast<std::string>(key);
        if (PyType_Check(value.ptr())) {
            if (nb::cast<std::string>(value.attr(interned<"__qualname__">())).starts_with(prefix)) {
                give_signatures(value, annotations);
            }
            continue;
        }
        // A compiled function stored bare is static unless nanobind made it a method.
        bool is_static =
            PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) || detail::nanobind_kind(value) == "nb_func";
        bool wrapped = PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) || PyInstanceMethod_Check(value.ptr());
        nb::handle function = wrapped ? nb::handle(value.attr(interned<"__func__">())) : value;
        // A method object already in place, for example one from describe_operation, is not
        // remade, so its declaration and doc stay as they are; it only gains the class's module if
        // it has none.
        if (Py_TYPE(function.ptr()) == detail::method_type()) {
            adopt_module(function, cls);
            continue;
        }
        if (!detail::is_compiled(function)) continue;
        nb::object method = is_helper_name(name) ? make_helper_method(function, prefix + name)
                                                 : make_method(function, prefix + name, annotations);
        adopt_module(method, cls);
        // A static entry is rewrapped as a static method, since the bare method object would bind
        // to the instance.
        nb::setattr(cls, key, is_static ? static_method(method) : method);
    }
}

// Functions at module level get full annotations. Only classes defined in this module under their
// own name are visited, so imported classes and aliases are skipped.
void give_signatures(nb::module_& m) {
    std::string module_name = nb::cast<std::string>(m.attr(interned<"__name__">()));
    for (auto [key, value] : detail::namespace_of(m)) {
        std::string name = nb::cast<std::string>(key);
        if (detail::is_compiled(value)) {
            nb::setattr(m, key,
                        is_helper_name(name) ? make_helper_method(value, name)
                                             : make_method(value, name, Annotations::Declared));
        } else if (PyType_Check(value.ptr()) &&
                   nb::cast<std::string>(value.attr(interned<"__module__">())) == module_name &&
                   nb::cast<std::string>(value.attr(interned<"__qualname__">())) == name) {
            // A nanobind class gets full annotations, and its class call is replaced by a guarded
            // one, so making an instance passes through the library entry.
            bool by_nanobind = detail::nanobind_kind(value) == "nb_type";
            give_signatures(value, by_nanobind ? Annotations::Declared : Annotations::Undeclared);
            if (by_nanobind)
                cpython::set_class_call(reinterpret_cast<PyTypeObject*>(value.ptr()),
                                        Guarded<parked_class_call, "class call">::call);
        }
    }
}

}  // namespace korvane::bind
