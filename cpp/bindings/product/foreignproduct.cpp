// korvane.product.foreignproduct: the foreign product record and the
// process-wide foreign product registry.
#include <nanobind/nanobind.h>

#include "product/row_fields.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"

using namespace korvane::bind;

NB_MODULE(foreignproduct, m) {
    make_registry_holder(m, "ForeignProducts");
    make_row_record(m, "ForeignProduct", product::kForeignProductFields, product::kForeignProductDoc,
                    RowKind::DataClass);
    korvane::bind::finish_module(m);
}
