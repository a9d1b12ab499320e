#pragma once
// Session modules as plain Python classes: the class is made with type() so
// every object keeps its fields in its own __dict__, and the operations are
// C++ functions bound as methods.
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "support/imports.hpp"
#include "support/method.hpp"
#include "support/plain_class.hpp"

namespace korvane::bind {

namespace nb = nanobind;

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
        for (const Annotation& a : annotations) {
            declared[a.name] = a.type_text;
            if (a.has_value) body[a.name] = nb::none();
        }
        body["__annotations__"] = declared;
        type_ = make_plain_class(m, name, body);
    }

    // Adds an operation; `f` takes the object as its first argument. Its
    // types are declared only when an `nb::sig` line declares them.
    template <typename F, typename... Extra>
    SessionClass& def(const char* name, F&& f, const Extra&... extra) {
        nb::object function = nb::cpp_function(std::forward<F>(f), nb::name(name), nb::is_method(),
                                               nb::scope(type_), extra...);
        if (!takes_method_object(name)) {
            type_.attr(name) = function;
            return *this;
        }
        constexpr bool declared = (std::is_same_v<Extra, nb::sig> || ...);
        std::string qualname = nb::cast<std::string>(type_.attr("__qualname__")) + "." + name;
        type_.attr(name) = make_method(function, qualname, declared ? Annotations::Declared : Annotations::Undeclared);
        return *this;
    }

    const nb::object& type() const { return type_; }

private:
    nb::object type_;
};

}  // namespace korvane::bind
