// The first and last steps of every compiled module's set-up; see module_setup.hpp.
#include "runtime/module_setup.hpp"

#include <string>

#include <nanobind/stl/string.h>

#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"

namespace korvane::bind {

void begin_module(nanobind::module_& m) {
    // One flag per module: this file is linked into each module on its own.
    static bool defined = false;
    if (defined)
        throw nanobind::import_error((nanobind::cast<std::string>(m.attr("__name__")) +
                                      " is defined once per process: it cannot be imported again")
                                         .c_str());
    defined = true;
}

void finish_module(nanobind::module_& m) {
    arm_exit_gate();
    register_exception_mapping();
    give_signatures(m);
}

}  // namespace korvane::bind
