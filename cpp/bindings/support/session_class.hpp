#pragma once
// Session modules as plain Python classes: the class is made with type() so
// every object keeps its fields in its own __dict__, and the operations are
// C++ functions bound as methods.
#include <initializer_list>
#include <utility>

#include <nanobind/nanobind.h>

#include "support/imports.hpp"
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

}  // namespace korvane::bind
