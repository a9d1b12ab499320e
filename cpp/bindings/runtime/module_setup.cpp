// The last step of every compiled module's set-up; see module_setup.hpp.
#include "runtime/module_setup.hpp"

#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"

namespace korvane::bind {

void finish_module(nanobind::module_& m) {
    arm_exit_gate();
    give_signatures(m);
}

}  // namespace korvane::bind
