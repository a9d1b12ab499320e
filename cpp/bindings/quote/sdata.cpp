// korvane.quote.sdata: the stock market-data records and their replies. A
// record is built from the columns of one package after its code; the
// records are native records (records/native_record.hpp), which the stock
// feed fills straight from the frame.
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "quote/stockfill.hpp"
#include "equityfeed/field_tables.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "quote/wire_fill.hpp"
#include "records/records.hpp"
#include "records/row_records.hpp"

namespace nb = nanobind;
namespace equityfeed = korvane::equityfeed;
namespace native = korvane::bind::native;
namespace stockfill = korvane::bind::quote::stockfill;
using namespace korvane::bind;

namespace {

// record(data): the columns in wire order. Text columns keep the values as
// given; a number column must be text and is read strictly (blank is 0), so a
// garbled column fails the record instead of turning into a wrong price.
PyObject* new_from_columns(PyTypeObject* type, PyObject* args) {
    native::Layout* layout = native::detail::layout_of_type(type);
    if (!layout) return nullptr;
    const equityfeed::RecordShape& shape = equityfeed::kRecords[layout->row];
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes one list of columns", shape.record);
        return nullptr;
    }
    // A sequence other than a list or tuple is the program's code to walk.
    Owned items = Owned::steal(korvane::bind::run_or_park(
        [&] { return PySequence_Fast(PyTuple_GET_ITEM(args, 0), "data must be a sequence of texts"); }));
    if (!items.is_valid()) return nullptr;
    std::size_t given = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.ptr()));
    if (!stockfill::columns_fit(shape, given)) return nullptr;
    native::Filler fill(*layout, 0);
    if (!fill) return nullptr;
    PyObject** values = PySequence_Fast_ITEMS(items.ptr());
    for (std::size_t i = 0; given && i < shape.columns.size(); ++i) {
        korvane::fieldread::FieldType column = shape.columns[i].type;
        if (column == korvane::fieldread::FieldType::Text) {
            fill.object(i, values[i]);
            continue;
        }
        if (!PyUnicode_Check(values[i])) {
            PyErr_Format(PyExc_TypeError, "%s.%s must be text, not %s", shape.record, shape.columns[i].name,
                         Py_TYPE(values[i])->tp_name);
            return nullptr;
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(values[i], &size);
        if (!data) return nullptr;
        std::string_view text(data, static_cast<std::size_t>(size));
        korvane::convert::Refusal refusal = quote::put_wire(fill, i, column, text);
        if (refusal != korvane::convert::Refusal::None) return stockfill::number_refused(shape, i, refusal, text);
    }
    return fill.release();
}

void add_reply(nb::module_& m, const char* name) { native::make_type(m, {name, native::kObjectErrorReplyFields}); }

}  // namespace

NB_MODULE(sdata, m) {
    for (std::size_t r = 0; r < equityfeed::kRecordCount; ++r) {
        const equityfeed::RecordShape& shape = equityfeed::kRecords[r];
        std::vector<native::FieldDef> fields = stockfill::record_fields(r);
        const char* doc = "證券行情資料，由一串欄位文字依序建立，或以關鍵字給每個欄位。";
        native::RecordDef def{shape.record, fields, doc, new_from_columns, nullptr, "data: Sequence[str]"};
        native::layout_of(native::make_type(m, def)).row = r;
    }
    for (const equityfeed::RecordShape& shape : equityfeed::kRecords) add_reply(m, shape.reply);
    korvane::bind::finish_module(m);
}
