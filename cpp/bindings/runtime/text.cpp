// Text conversions off the hot paths; see text.hpp.
#include "runtime/text.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

namespace nb = nanobind;

// Home-made: nanobind has no encoding with an error handler.
std::string escaped_text_of(nb::handle value) {
    nb::object text = PyUnicode_Check(value.ptr()) ? nb::borrow(value) : str_or_park(value);
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::string type_name_of(nb::handle value) { return utf8_of(value.type().attr(interned<"__name__">())); }

}  // namespace korvane::bind
