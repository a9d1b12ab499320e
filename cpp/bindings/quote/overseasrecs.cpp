// korvane.quote.overseasrecs: foreign contract key, the seven foreign tick
// records, their replies and the history bars. The tick records are native
// records (records/native_record.hpp), which the foreign feed fills straight
// from the frame.
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "overseasfeed/packages.hpp"
#include "quote/foreignfill.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "quote/wire_fill.hpp"
#include "runtime/pyops.hpp"
#include "records/records.hpp"
#include "records/row_records.hpp"

namespace nb = nanobind;
using namespace korvane::bind;
namespace foreignfill = korvane::bind::quote::foreignfill;

namespace {

using korvane::fieldread::FieldType;
namespace overseasfeed = korvane::overseasfeed;
namespace native = korvane::bind::native;

// record(contract, data): the contract key's values, then the values of one
// record piece's fields (kind code first); fields past the record's own are
// ignored.
PyObject* new_tick(PyTypeObject* type, PyObject* args) {
    // The layout found for the type holds the row index that add_tick_record stored, which selects
    // this kind's value shapes.
    native::Layout* layout = native::detail::layout_of_type(type);
    if (!layout) return nullptr;
    const overseasfeed::KindRow& shape = overseasfeed::kKindRows[layout->row];
    // The record takes exactly two positional arguments; any other count is a TypeError naming the
    // record.
    if (PyTuple_GET_SIZE(args) != 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes a contract and a list of fields", shape.record);
        return nullptr;
    }
    try {
        nb::handle contract = PyTuple_GET_ITEM(args, 0);
        nb::handle data = PyTuple_GET_ITEM(args, 1);
        native::Filler fill(*layout, 0);
        if (!fill) return nullptr;
        std::size_t i = 0;
        // The layout's first slots are the contract key's values, each read from the contract by
        // attribute and converted to its type. The record's own values follow.
        for (const overseasfeed::ContractValue& value : overseasfeed::kContractValues)
            fill.object(i++,
                        foreignfill::convert(attribute(contract, interned(value.contract_name)), value.type).ptr());
        // The sequence's length and items are the program's code.
        const std::size_t given = length_of(data);
        // Item 0 is the kind code, so data needs more items than the kind has values. For a kind
        // with 5 values, 5 items are refused and 6 or more are accepted.
        if (given <= shape.values.size()) throw nb::value_error(foreignfill::refusal(shape, given).c_str());
        for (std::size_t v = 0; v < shape.values.size(); ++v) {
            // Item v+1 fills value v, so the kind code is skipped. Items past the last value are
            // never read.
            Owned field = parked([&] { return PySequence_GetItem(data.ptr(), static_cast<Py_ssize_t>(v + 1)); });
            fill.object(i++, foreignfill::convert(field, shape.values[v].type).ptr());
        }
        return fill.release();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    }
    return nullptr;
}

void add_tick_record(nb::module_& m, std::size_t k) {
    const overseasfeed::KindRow& shape = overseasfeed::kKindRows[k];
    std::vector<native::FieldDef> fields = foreignfill::record_fields(k);
    const char* doc = "海外期貨行情資料，由合約與一段欄位文字 (類別代碼在前) 建立，或以關鍵字給每個欄位。";
    // The constructor is new_tick, and the signature text matches the two arguments it takes.
    native::RecordDef def{shape.record, fields, doc, new_tick, nullptr, "contract: FContract, data: Sequence[str]"};
    // Storing k on the layout lets new_tick find this type's kind row again.
    native::layout_of(native::make_type(m, def)).row = k;
}

void add_reply(nb::module_& m, const char* name) { native::make_type(m, {name, native::kReplyFields}); }

}  // namespace

NB_MODULE(overseasrecs, m) {
    // This field order fixes the argument order for FContract, which subscriptions.cpp relies on
    // when it builds a key.
    make_record(m, "FContract",
                {{"exchange", "str"},
                 {"symbol", "str"},
                 {"ym", "str"},
                 {"strike", "str"},
                 {"cp", "str"},
                 {"display_denominator", "object"},
                 {"display_multiply", "object"}});
    // One tick record type is made for each kind index, and that index is stored on the type.
    for (std::size_t k = 0; k < overseasfeed::kKindCount; ++k) add_tick_record(m, k);
    // One reply type is made per kind, named by the kind row and sharing the common reply fields.
    for (const overseasfeed::KindRow& row : overseasfeed::kKindRows) add_reply(m, row.reply);
    // History bars get their own record type, with a reply type named BarDataResponse.
    native::make_type(m, {"BarData", native::kBarFields, native::kBarDoc});
    add_reply(m, "BarDataResponse");
    korvane::bind::finish_module(m);
}
