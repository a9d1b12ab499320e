// korvane.sealkit.error_code: the return codes of the signing engine.
#include <nanobind/nanobind.h>

#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/python_class.hpp"

namespace nb = nanobind;

namespace {

// Builds a class ErrCode in this module, holding no C++ state, whose attributes are the names and
// numbers of kCodes, so ErrCode.VX_RTN_INVALID_PARAM is 4; sealengine reads these once as it
// loads.
struct Code {
    const char* name;
    int value;
};

constexpr Code kCodes[] = {
    {"VX_RTN_SUCCESS", 0},      {"VX_RTN_ERROR", 1},         {"VX_RTN_CERT_NOT_FOUND", 2},
    {"VX_RTN_INVALID_CERT", 3}, {"VX_RTN_INVALID_PARAM", 4},
};

}  // namespace

NB_MODULE(error_code, m) {
    nb::dict attrs;
    attrs["__doc__"] = "Return codes that SealEngine leaves for the calling thread.";
    // Each name becomes a class attribute holding a Python int, in table order.
    for (const auto& code : kCodes) attrs[code.name] = code.value;
    korvane::bind::make_plain_class(m, "ErrCode", attrs);
    korvane::bind::finish_module(m);
}
