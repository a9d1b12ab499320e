// korvane.product.overseasseries: the foreign contract record.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

NB_MODULE(overseasseries, m) {
    // dataclasses.dataclass goes into the namespace first; OverseasSeries has no registry holder,
    // unlike the product records.
    m.attr(interned<"dataclass">()) = nb::module_::import_("dataclasses").attr(interned<"dataclass">());
    make_row_record(m, "OverseasSeries", product::kOverseasSeriesFields, product::kOverseasSeriesDoc,
                    RowKind::DataClass);
    korvane::bind::finish_module(m);
}
