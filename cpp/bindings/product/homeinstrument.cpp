// korvane.product.homeinstrument: the domestic product record and the
// process-wide domestic product registry.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

NB_MODULE(homeinstrument, m) {
    // dataclasses.dataclass is placed in the module namespace before make_row_record builds the
    // data-class record.
    m.attr(interned<"dataclass">()) = nb::module_::import_("dataclasses").attr(interned<"dataclass">());
    // The registry holder is made before its record class, the order every product module follows.
    make_registry_holder(m, "HomeInstruments");
    make_row_record(m, "HomeInstrument", product::kHomeInstrumentFields, product::kHomeInstrumentDoc,
                    RowKind::DataClass);
    korvane::bind::finish_module(m);
}
