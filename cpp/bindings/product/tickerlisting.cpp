// korvane.product.tickerlisting: a plain-class row of the foreign contract table.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

using namespace korvane::bind;

NB_MODULE(tickerlisting, m) {
    make_row_record(m, "TICKERLISTING", product::kOverseasSeriesFields, product::kOverseasSeriesDoc, RowKind::Plain);
    korvane::bind::finish_module(m);
}
