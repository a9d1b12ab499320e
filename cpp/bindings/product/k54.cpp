// korvane.product.k54: a plain-class row of the domestic contract tables.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

using namespace korvane::bind;

NB_MODULE(k54, m) {
    make_row_record(m, "K54", product::kHomeSeriesFields, product::kHomeSeriesDoc, RowKind::Plain);
    korvane::bind::finish_module(m);
}
