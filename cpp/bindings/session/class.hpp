#pragma once
// Session classes (the sessions, the facade and its settings), made by
// nanobind. A session's Python fields (callbacks, settings, its logger and
// clients) live in its instance dict: callers assign and replace them, and
// vars() lists them in the order __init__ sets them. What only C++ reads is a
// member of the class's C++ state type. Its operations are C++ functions bound
// as methods.
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "runtime/method.hpp"
#include "runtime/names.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

// One annotated attribute of a class body; `has_value` gives it a class-level None.
struct Annotation {
    const char* name;
    const char* type_text;
    bool has_value = false;
};

// A session class and its operations, whatever its state type (what the parts
// of a session shared by several take).
class SessionClass {
public:
    // Adds the operation `name`; `f` takes the object as its first argument.
    // Its types are declared only when an `nb::sig` line declares them.
    template <typename F, typename... Extra>
    SessionClass& def(const char* name, F&& f, const Extra&... extra) {
        nb::object function =
            nb::cpp_function(std::forward<F>(f), nb::name(name), nb::is_method(), nb::scope(type_), extra...);
        constexpr bool declared = (std::is_same_v<Extra, nb::sig> || ...);
        std::string qualname = nb::cast<std::string>(type_.attr(interned<"__qualname__">())) + "." + name;
        nb::setattr(type_, interned(name),
                    is_helper_name(name)
                        ? make_helper_method(function, qualname)
                        : make_method(function, qualname, declared ? Annotations::Declared : Annotations::Undeclared));
        return *this;
    }

    const nb::object& type() const { return type_; }

protected:
    explicit SessionClass(nb::object type) : type_(std::move(type)) {}

    nb::object type_;
};

// The parts of a session's state that code shared by a family of sessions
// reads (the feeds' registration lock, say): a state type derived from them
// lists them as `using Parts = StateParts<...>`.
template <class... Parts>
struct StateParts {};

// The module's class whose state holds `Part`, and the way to it. Each
// module keeps its own (its symbols are hidden), so a module's shared code
// finds its own session's part.
template <class Part>
struct PartHome {
    static inline PyTypeObject* type = nullptr;
    static inline Part* (*of)(nb::handle) = nullptr;
};

// `Part` of the state of `self`, an object of the module's class that holds
// it (or of a subclass) whose __init__ has run; TypeError for anything else.
template <class Part>
Part& state_part(nb::handle self) {
    PyTypeObject* type = PartHome<Part>::type;
    if (!type || !PyObject_TypeCheck(self.ptr(), type) || !nb::inst_ready(self))
        throw nb::type_error("the operation needs a session made by its class's __init__");
    return *PartHome<Part>::of(self);
}

template <class State>
class SessionType : public SessionClass {
public:
    // Weakly referenceable as any Python object; no base class and no help text.
    SessionType(nb::module_& m, const char* name, std::initializer_list<Annotation> annotations)
        : SessionClass(nb::class_<State>(m, name, nb::dynamic_attr(), nb::is_weak_referenceable())) {
        // The class lists its values and operations in the order they are
        // defined, __init__ where init() defines it. Objects are still made by
        // nanobind's own allocation (its tp_new).
        nb::delattr(type_, interned<"__new__">());
        nb::delattr(type_, interned<"__init__">());
        nb::dict texts;
        for (const Annotation& a : annotations) {
            texts[a.name] = a.type_text;
            if (a.has_value) nb::setattr(type_, interned(a.name), nb::none());
        }
        if (annotations.size() != 0) nb::setattr(type_, interned<"__annotations__">(), texts);
        if constexpr (requires { typename State::Parts; }) home_parts(typename State::Parts{});
    }

    // __init__: `fields(self, args...)` sets the Python fields, then the state
    // is made. Called again, it sets the fields again and keeps the state.
    template <typename... Args, typename... Extra>
    SessionType& init(void (*fields)(nb::handle, Args...), const Extra&... extra) {
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(type_.ptr());  // lives as long as the module
        return def(
            "__init__",
            [fields, type](nb::handle self, Args... args) {
                if (!PyObject_TypeCheck(self.ptr(), type))
                    throw nb::type_error(("__init__ needs a " + std::string(type->tp_name) + " object").c_str());
                fields(self, args...);
                if (nb::inst_ready(self)) return;
                new (nb::inst_ptr<State>(self)) State();
                nb::inst_mark_ready(self);
            },
            extra...);
    }

    template <typename F, typename... Extra>
    SessionType& def(const char* name, F&& f, const Extra&... extra) {
        SessionClass::def(name, std::forward<F>(f), extra...);
        return *this;
    }

private:
    template <class... Parts>
    void home_parts(StateParts<Parts...>) {
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(type_.ptr());
        ((
             PartHome<Parts>::type = type,
             PartHome<Parts>::of = [](nb::handle self) -> Parts* { return nb::inst_ptr<State>(self); }),
         ...);
    }
};

}  // namespace korvane::bind::session
