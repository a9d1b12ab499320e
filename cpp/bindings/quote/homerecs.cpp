// korvane.quote.homerecs: the domestic futures quote records, their query
// replies, and the history-bar records.
//
// The eight quote records are native records (records/native_record.hpp):
// the feed fills one per pushed package with every number already read. They
// are built from one list of field texts in wire order, or from every field
// as a keyword.
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "runtime/pyops.hpp"
#include "homefeed/packages.hpp"
#include "frames/layout.hpp"
#include "quote/homefill.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "quote/wire_fill.hpp"
#include "records/records.hpp"
#include "records/row_records.hpp"

namespace nb = nanobind;
namespace homefeed = korvane::homefeed;
namespace native = korvane::bind::native;
namespace quote = korvane::bind::quote;

namespace {

native::Layout* g_layouts[homefeed::kKindCount] = {};

homefeed::Kind kind_of_type(PyTypeObject* type) {
    for (std::size_t k = 0; k < homefeed::kKindCount; ++k)
        if (g_layouts[k]->type == type) return homefeed::Kind(k);
    return homefeed::Kind::Trade;
}

// From a list of field texts: joined into one detail as on the wire, every
// number read at once. A text holding the separator would shift the fields.
PyObject* new_from_texts(PyTypeObject* type, PyObject* args) {
    homefeed::Kind kind = kind_of_type(type);
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes one list of field texts, or every field as a keyword",
                     homefeed::row_of(kind).record.data());
        return nullptr;
    }
    // A sequence other than a list or tuple is the program's code to walk.
    PyObject* items = korvane::bind::run_or_park(
        [&] { return PySequence_Fast(PyTuple_GET_ITEM(args, 0), "a record is built from a list of field texts"); });
    if (!items) return nullptr;
    std::string detail;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items, i);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
        if (!text) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "field %zd is not a text", i);
            Py_DECREF(items);
            return nullptr;
        }
        std::string_view field(text, static_cast<std::size_t>(size));
        if (field.find(korvane::frames::kFieldSeparator) != std::string_view::npos) {
            Py_DECREF(items);
            return quote::homefill::refused("field " + std::to_string(i) + " holds the field separator '@'");
        }
        if (i) detail += korvane::frames::kFieldSeparator;
        detail += field;
    }
    Py_DECREF(items);
    if (n == 0) return quote::homefill::refused(std::string(homefeed::row_of(kind).record.data()) + ": no fields");
    return quote::homefill::fill_record(*g_layouts[std::size_t(kind)], kind, detail);
}

void make_quote_record(nb::module_& m, homefeed::Kind kind) {
    const homefeed::KindRow& spec = homefeed::row_of(kind);
    std::vector<native::FieldDef> fields = quote::homefill::record_fields(std::size_t(kind));
    const char* doc = "國內期貨行情資料，由一串欄位文字依序建立，或以關鍵字給每個欄位。";
    nb::object type =
        native::make_type(m, {spec.record.data(), fields, doc, new_from_texts, nullptr, "fields: Sequence[str]"});
    g_layouts[std::size_t(kind)] = &native::layout_of(type);
}

}  // namespace

NB_MODULE(homerecs, m) {
    m.doc() =
        "國內期貨行情資料、查詢回覆與歷史K線資料。\n\n"
        "行情資料由一串欄位文字依序建立, 欄位順序即資料欄位順序; DTickDataTrade 在 matchtime 之後為成對的"
        "價格與數量, 依序組成 matchpricedata 與 matchqtydata。數字欄位空白時為 0。";
    for (const auto& row : homefeed::kKindRows) {
        make_quote_record(m, row.kind);
        native::make_type(
            m, {row.reply, native::kDefaultedReplyFields, "查詢回覆: ok 是否成功, error 錯誤訊息, data 資料。"});
    }
    native::make_type(m, {"BarData", native::kBarFields, native::kBarDoc});
    native::make_type(m, {"BarDataResponse", native::kDefaultedReplyFields,
                          "歷史K線查詢回覆: ok 是否成功, error 錯誤訊息, data BarData 列表。"});
    korvane::bind::finish_module(m);
}
