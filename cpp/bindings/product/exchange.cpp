// korvane.product.exchange: the foreign exchange record and the process-wide
// exchange registry.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

using namespace korvane::bind;

NB_MODULE(exchange, m) {
    make_registry_holder(m, "EXCHANGES");
    make_row_record(m, "EXCHANGE", product::kExchangeFields, product::kExchangeDoc, RowKind::DataClass);
    korvane::bind::finish_module(m);
}
