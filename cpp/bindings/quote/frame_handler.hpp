#pragma once
// A session's handler of received frames, which the transport calls once a
// frame: the usual call (the frame by position) goes straight to the
// handler, without nanobind's matching of arguments, a fixed cost that a
// frame of one package paid in full; any other call takes nanobind's way,
// with its argument checks and messages.
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "runtime/exceptions.hpp"
#include "runtime/method.hpp"
#include "session/class.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

using FrameHandler = void (*)(nb::handle self, nb::handle message);

namespace detail {

template <FrameHandler Handle>
PyObject* handle_frame(PyObject* method, PyObject* const* args, size_t nargsf, PyObject* keywords) {
    if (keywords || PyVectorcall_NARGS(nargsf) != 2) return call_function(method, args, nargsf, keywords);
    CaughtFailure failure;
    try {
        Handle(args[0], args[1]);
        Py_RETURN_NONE;
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return nullptr;
}

}  // namespace detail

// Defines `name` of `cls` as the frame handler `Handle`, taking `message`.
template <FrameHandler Handle>
void def_frame_handler(SessionClass& cls, const char* name) {
    cls.def(name, Handle, nb::arg("message").none());
    const nb::object& type = cls.type();
    std::string qualname = nb::cast<std::string>(type.attr(interned<"__qualname__">())) + "." + name;
    nb::object method =
        make_method(nb::handle(type.attr(interned<"__dict__">()))[name], qualname, Annotations::Undeclared);
    call_first(method, &detail::handle_frame<Handle>);
    nb::setattr(type, interned(name), method);
}

}  // namespace korvane::bind::quote
