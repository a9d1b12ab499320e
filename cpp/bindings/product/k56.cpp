// korvane.product.k56: a plain-class row of the domestic product table.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

NB_MODULE(k56, m) {
    // K56S is a plain class whose K56S attribute starts as an empty dict; K56 shares the
    // HomeInstrument field list.
    nb::dict holder;
    holder["K56S"] = nb::dict();
    make_plain_class(m, "K56S", holder);
    make_row_record(m, "K56", product::kHomeInstrumentFields, product::kHomeInstrumentDoc, RowKind::Plain);
    korvane::bind::finish_module(m);
}
