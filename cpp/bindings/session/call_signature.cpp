// Session operations bound with their declared signature; see session/call_signature.hpp.
#include "session/call_signature.hpp"

#include <string>

#include <nanobind/stl/string.h>

#include "runtime/method.hpp"
#include "runtime/names.hpp"

namespace korvane::bind::session {

// Builds the signature text from the parameters. For name "get", parameters {"key", {"n", "0"}},
// type "str" and result "int", it gives "def get(self, key: str, n: str = '0') -> int". Each
// default is the repr of a str, so it is always quoted.
void def_with_signature(nb::handle cls, const char* name, nb::object function, const char* doc,
                        std::initializer_list<Parameter> parameters, const char* parameter_type, const char* result) {
    std::string declaration = std::string("def ") + name + "(self";
    for (const Parameter& p : parameters) {
        declaration += std::string(", ") + p.name;
        if (parameter_type) declaration += std::string(": ") + parameter_type;
        if (p.default_text) declaration += " = " + nb::cast<std::string>(nb::repr(nb::str(p.default_text)));
    }
    declaration += std::string(") -> ") + result;
    // The method's qualified name is the class's __qualname__ plus the operation, such as
    // "Session.get".
    std::string qualname = nb::cast<std::string>(cls.attr(interned<"__qualname__">())) + "." + name;
    nb::setattr(cls, interned(name), make_method(function, qualname, Annotations::Declared, declaration, nb::str(doc)));
}

}  // namespace korvane::bind::session
