// korvane.quote.homerecs: the domestic futures quote records, their query
// replies, and the history-bar records.
//
// The eight quote records are native types: the feed builds one per pushed
// package, so a record keeps the package's field texts and makes each Python
// value (text, number, list) on first access, once. They still behave as data
// classes (fields, repr, ==, dataclasses.fields/asdict/replace). Built from
// one list of field texts in wire order, or from every field as a keyword.
#include <cstring>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "feed/record.hpp"
#include "feed/record_factory.hpp"
#include "frames/layout.hpp"
#include "support/records.hpp"

namespace nb = nanobind;
namespace feed = korvane::feed;
using korvane::bind::Field;

namespace {

// A record keeps its package detail (the text after the object header) and
// the number of wire fields. On first access it gets its fields: one block
// with the cached Python value of each field and where each wire field lies.
// A record holding only texts and numbers can be in no reference cycle, so
// the collector tracks it only once it holds a list or a value set from outside.
struct Fields;

struct RecordObject {
    PyObject_VAR_HEAD  // ob_size: bytes of detail text
    std::int32_t kind;
    std::uint32_t wire_count;
    std::uint32_t capacity;  // bytes of text the allocation holds
    std::uint32_t tracked;   // by the cycle collector
    Fields* fields;
};

struct Fields {
    PyObject** cache;
    feed::FieldRef* refs;
};

PyTypeObject* g_types[feed::kKindCount] = {};

const feed::RecordSpec& spec_of(const RecordObject* r) { return feed::record_spec(feed::Kind(r->kind)); }
std::size_t field_count(const RecordObject* r) { return spec_of(r).fields.size(); }
char* text_of(RecordObject* r) { return reinterpret_cast<char*>(r) + sizeof(RecordObject); }
std::string_view detail_of(RecordObject* r) { return {text_of(r), static_cast<std::size_t>(Py_SIZE(r))}; }

// The fields block, made (and the detail cut) on first use; null when out of memory.
Fields* fields_of(RecordObject* r) {
    if (r->fields) return r->fields;
    std::size_t n = field_count(r);
    void* block = PyMem_Calloc(1, sizeof(Fields) + n * sizeof(PyObject*) + r->wire_count * sizeof(feed::FieldRef));
    if (!block) {
        PyErr_NoMemory();
        return nullptr;
    }
    auto* fields = static_cast<Fields*>(block);
    fields->cache = reinterpret_cast<PyObject**>(fields + 1);
    fields->refs = reinterpret_cast<feed::FieldRef*>(fields->cache + n);
    if (r->wire_count) feed::cut_fields(detail_of(r), fields->refs);
    return r->fields = fields;
}

std::string_view wire_field(RecordObject* r, std::size_t index) {
    const feed::FieldRef& ref = r->fields->refs[index];
    return {text_of(r) + ref.offset, ref.size};
}

// Records freed lately, per kind, kept for reuse: a busy feed makes and drops
// one per package. Touched with the GIL held only.
struct FreeRecords {
    static constexpr int kKept = 64;
    RecordObject* items[kKept];
    int count = 0;
};
FreeRecords g_free[feed::kKindCount];

// A record of `wire_count` fields over a copy of `text`.
RecordObject* allocate(feed::Kind kind, std::size_t wire_count, std::string_view text) {
    PyTypeObject* type = g_types[std::size_t(kind)];
    FreeRecords& kept = g_free[std::size_t(kind)];
    RecordObject* r = nullptr;
    while (kept.count > 0 && !r) {
        RecordObject* candidate = kept.items[--kept.count];
        if (candidate->capacity >= text.size()) r = candidate;
        else PyObject_GC_Del(candidate);
    }
    if (r) {
        PyObject_InitVar(reinterpret_cast<PyVarObject*>(r), type, static_cast<Py_ssize_t>(text.size()));
    } else {
        std::size_t capacity = (text.size() + 63) / 64 * 64;  // room to be reused for a longer detail
        r = PyObject_GC_NewVar(RecordObject, type, static_cast<Py_ssize_t>(capacity));
        if (!r) return nullptr;
        r->capacity = static_cast<std::uint32_t>(capacity);
        Py_SET_SIZE(r, static_cast<Py_ssize_t>(text.size()));
    }
    r->kind = static_cast<std::int32_t>(kind);
    r->wire_count = static_cast<std::uint32_t>(wire_count);
    r->tracked = 0;
    r->fields = nullptr;
    std::memcpy(text_of(r), text.data(), text.size());
    return r;
}

PyObject* value_error(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// Reads every number field of a detail now.
bool numbers_read(feed::Kind kind, std::string_view detail, std::string& error) {
    std::vector<std::string_view> fields;
    feed::split_fields(detail, fields);
    feed::ParsedRecord parsed;
    return feed::parse_record(kind, fields, parsed, error);
}

PyObject* build(feed::Kind kind, std::string_view detail, bool check_numbers) {
    std::size_t count = feed::count_fields(detail);
    std::string error;
    if (!feed::field_count_fits(kind, count, error)) return value_error(error);
    if (check_numbers && !numbers_read(kind, detail, error)) return value_error(error);
    return reinterpret_cast<PyObject*>(allocate(kind, count, detail));
}

// The feed's fast road: one package detail straight from the frame.
void* build_from_detail(int kind, const char* detail, std::size_t size, bool check_numbers) {
    if (kind < 0 || kind >= int(feed::kKindCount)) return value_error("unknown record kind");
    return build(feed::Kind(kind), std::string_view(detail, size), check_numbers);
}

const feed::RecordFactory kFactory{feed::kRecordFactoryVersion, &build_from_detail};

PyObject* number(RecordObject* r, const feed::FieldSpec& field, feed::FieldType type, std::string_view text) {
    if (type == feed::FieldType::Float || type == feed::FieldType::FloatList) {
        double value;
        if (feed::read_real(text, value)) return PyFloat_FromDouble(value);
    } else {
        std::int64_t value;
        if (feed::read_whole(text, value)) return PyLong_FromLongLong(value);
    }
    return value_error(feed::number_error(spec_of(r), field, text));
}

PyObject* materialize(RecordObject* r, std::size_t i) {
    const feed::RecordSpec& spec = spec_of(r);
    const feed::FieldSpec& field = spec.fields[i];
    switch (field.type) {
        case feed::FieldType::Text: {
            std::string_view text = wire_field(r, i);
            return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        }
        case feed::FieldType::Float:
        case feed::FieldType::Int: return number(r, field, field.type, wire_field(r, i));
        case feed::FieldType::FloatList:
        case feed::FieldType::IntList: {
            std::size_t pairs = feed::pair_count(spec, r->wire_count);
            std::size_t first = spec.scalar_count + (i - spec.scalar_count);
            PyObject* list = PyList_New(static_cast<Py_ssize_t>(pairs));
            if (!list) return nullptr;
            for (std::size_t k = 0; k < pairs; ++k) {
                PyObject* item = number(r, field, field.type, wire_field(r, first + 2 * k));
                if (!item) {
                    Py_DECREF(list);
                    return nullptr;
                }
                PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), item);
            }
            return list;
        }
    }
    return nullptr;
}

void track(PyObject* self) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    if (!r->tracked) {
        PyObject_GC_Track(self);
        r->tracked = 1;
    }
}

PyObject* get_field(PyObject* self, void* closure) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    auto i = reinterpret_cast<std::size_t>(closure);
    Fields* fields = fields_of(r);
    if (!fields) return nullptr;
    PyObject*& slot = fields->cache[i];
    if (!slot) {
        if (!(slot = materialize(r, i))) return nullptr;
        if (PyList_Check(slot)) track(self);
    }
    Py_INCREF(slot);
    return slot;
}

int set_field(PyObject* self, PyObject* value, void* closure) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "record fields cannot be deleted");
        return -1;
    }
    Fields* fields = fields_of(reinterpret_cast<RecordObject*>(self));
    if (!fields) return -1;
    PyObject*& slot = fields->cache[reinterpret_cast<std::size_t>(closure)];
    Py_INCREF(value);
    Py_XSETREF(slot, value);
    track(self);
    return 0;
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    if (r->fields)
        for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_VISIT(r->fields->cache[i]);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    if (r->fields)
        for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_CLEAR(r->fields->cache[i]);
    return 0;
}

void dealloc(PyObject* self) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (r->tracked) PyObject_GC_UnTrack(self);
    if (r->fields) {
        clear(self);
        PyMem_Free(r->fields);
        r->fields = nullptr;
    }
    FreeRecords& kept = g_free[std::size_t(r->kind)];
    if (kept.count < FreeRecords::kKept) kept.items[kept.count++] = r;
    else PyObject_GC_Del(self);
    Py_DECREF(type);
}

feed::Kind kind_of_type(PyTypeObject* type) {
    for (std::size_t k = 0; k < feed::kKindCount; ++k)
        if (g_types[k] == type) return feed::Kind(k);
    return feed::Kind::Trade;
}

// From a list of field texts: joined into one detail as on the wire, every
// number read at once. A text holding the separator would shift the fields.
PyObject* new_from_texts(feed::Kind kind, PyObject* sequence) {
    PyObject* items = PySequence_Fast(sequence, "a record is built from a list of field texts");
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
            return value_error("field " + std::to_string(i) + " holds the field separator '@'");
        }
        if (i) detail += korvane::frames::kFieldSeparator;
        detail += field;
    }
    Py_DECREF(items);
    if (n == 0) return value_error(std::string(feed::record_spec(kind).name) + ": no fields");
    return build(kind, detail, true);
}

PyObject* new_from_keywords(feed::Kind kind, PyObject* kwargs) {
    const auto& spec = feed::record_spec(kind);
    if (PyDict_GET_SIZE(kwargs) != Py_ssize_t(spec.fields.size())) {
        PyErr_Format(PyExc_TypeError, "%s() takes one list of field texts, or all %zd fields as keywords", spec.name,
                     spec.fields.size());
        return nullptr;
    }
    RecordObject* r = allocate(kind, 0, {});
    if (!r) return nullptr;
    if (!fields_of(r)) {
        Py_DECREF(r);
        return nullptr;
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        PyObject* value = PyDict_GetItemString(kwargs, spec.fields[i].name);
        if (!value) {
            PyErr_Format(PyExc_TypeError, "%s() missing keyword '%s'", spec.name, spec.fields[i].name);
            Py_DECREF(r);
            return nullptr;
        }
        Py_INCREF(value);
        r->fields->cache[i] = value;
    }
    track(reinterpret_cast<PyObject*>(r));
    return reinterpret_cast<PyObject*>(r);
}

PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    feed::Kind kind = kind_of_type(type);
    bool has_keywords = kwargs && PyDict_GET_SIZE(kwargs) > 0;
    if (PyTuple_GET_SIZE(args) == 1 && !has_keywords) return new_from_texts(kind, PyTuple_GET_ITEM(args, 0));
    if (PyTuple_GET_SIZE(args) == 0 && has_keywords) return new_from_keywords(kind, kwargs);
    PyErr_Format(PyExc_TypeError, "%s() takes one list of field texts, or every field as a keyword",
                 feed::record_spec(kind).name);
    return nullptr;
}

PyObject* record_repr(PyObject* self) {
    const auto& spec = spec_of(reinterpret_cast<RecordObject*>(self));
    int busy = Py_ReprEnter(self);
    if (busy != 0) return busy > 0 ? PyUnicode_FromFormat("%s(...)", spec.name) : nullptr;
    std::string text = std::string(spec.name) + "(";
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        PyObject* value = get_field(self, reinterpret_cast<void*>(i));
        PyObject* repr = value ? PyObject_Repr(value) : nullptr;
        Py_XDECREF(value);
        const char* utf8 = repr ? PyUnicode_AsUTF8(repr) : nullptr;
        if (!utf8) {
            Py_XDECREF(repr);
            Py_ReprLeave(self);
            return nullptr;
        }
        if (i) text += ", ";
        text += spec.fields[i].name;
        text += "=";
        text += utf8;
        Py_DECREF(repr);
    }
    Py_ReprLeave(self);
    text += ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* record_compare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    std::size_t n = field_count(reinterpret_cast<RecordObject*>(a));
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* x = get_field(a, reinterpret_cast<void*>(i));
        PyObject* y = x ? get_field(b, reinterpret_cast<void*>(i)) : nullptr;
        int same = y ? PyObject_RichCompareBool(x, y, Py_EQ) : -1;
        Py_XDECREF(x);
        Py_XDECREF(y);
        if (same < 0) return nullptr;
        if (!same) return PyBool_FromLong(op == Py_NE);
    }
    return PyBool_FromLong(op == Py_EQ);
}

// copy, deepcopy and pickle rebuild a record from its field values by keyword.
PyObject* g_new_object = nullptr;  // copyreg.__newobj_ex__

PyObject* record_reduce(PyObject* self, PyObject*) {
    const auto& spec = spec_of(reinterpret_cast<RecordObject*>(self));
    PyObject* values = PyDict_New();
    if (!values) return nullptr;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        PyObject* value = get_field(self, reinterpret_cast<void*>(i));
        int failed = value ? PyDict_SetItemString(values, spec.fields[i].name, value) : -1;
        Py_XDECREF(value);
        if (failed) {
            Py_DECREF(values);
            return nullptr;
        }
    }
    return Py_BuildValue("O(O()N)", g_new_object, reinterpret_cast<PyObject*>(Py_TYPE(self)), values);
}

PyMethodDef kRecordMethods[] = {
    {"__reduce__", record_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const char* python_type_name(feed::FieldType type) {
    switch (type) {
        case feed::FieldType::Text: return "str";
        case feed::FieldType::Float: return "float";
        case feed::FieldType::Int: return "int";
        default: return "list";
    }
}

// Gives the native type the data-class description of an equivalent data class.
void describe_as_dataclass(nb::handle type, const feed::RecordSpec& spec) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::list specs;
    for (const auto& field : spec.fields) specs.append(nb::make_tuple(field.name, builtins.attr(python_type_name(field.type))));
    nb::object shadow = dataclasses.attr("make_dataclass")(spec.name, specs);
    for (const char* name : {"__dataclass_fields__", "__dataclass_params__", "__match_args__", "__annotations__"})
        nb::setattr(type, name, shadow.attr(name));
}

nb::object make_native_record(nb::module_& m, feed::Kind kind) {
    const auto& spec = feed::record_spec(kind);
    // Descriptors and the type's names live as long as the process.
    auto* getset = new PyGetSetDef[spec.fields.size() + 1]{};
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        getset[i] = {spec.fields[i].name, get_field, set_field, nullptr, reinterpret_cast<void*>(i)};
    auto* qualified = new std::string("korvane.quote.homerecs." + std::string(spec.name));
    auto* doc = new std::string(std::string(spec.name) + "(fields): 國內期貨行情資料，由一串欄位文字依序建立。");
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(record_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(record_compare)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_getset, getset},
        {Py_tp_methods, kRecordMethods},
        {Py_tp_doc, const_cast<char*>(doc->c_str())},
        {0, nullptr},
    };
    PyType_Spec type_spec{qualified->c_str(), static_cast<int>(sizeof(RecordObject)), 1,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    PyObject* type = PyType_FromSpec(&type_spec);
    if (!type) throw nb::python_error();
    g_types[std::size_t(kind)] = reinterpret_cast<PyTypeObject*>(type);
    nb::object result = nb::steal(type);
    describe_as_dataclass(result, spec);
    m.attr(spec.name) = result;
    return result;
}

std::vector<Field> reply_fields() {
    return {{"ok", "bool", korvane::bind::DefaultValue{false}},
            {"error", "str", korvane::bind::DefaultValue{""}},
            {"data", "object"}};
}

}  // namespace

NB_MODULE(homerecs, m) {
    m.doc() = "國內期貨行情資料、查詢回覆與歷史K線資料。\n\n"
              "行情資料由一串欄位文字依序建立, 欄位順序即資料欄位順序; DTickDataTrade 在 matchtime 之後為成對的"
              "價格與數量, 依序組成 matchpricedata 與 matchqtydata。數字欄位空白時為 0。";
    for (const auto& row : feed::kKindRows) {
        make_native_record(m, row.kind);
        std::string reply = std::string(row.record) + "Response";
        korvane::bind::make_record(m, reply.c_str(), reply_fields(), nb::dict(),
                                   "查詢回覆: ok 是否成功, error 錯誤訊息, data 資料。");
    }
    korvane::bind::make_record(m, "BarData",
                               {{"productId", "str"},
                                {"productkind", "str"},
                                {"date", "str"},
                                {"time", "str"},
                                {"open", "float"},
                                {"high", "float"},
                                {"low", "float"},
                                {"close", "float"},
                                {"volume", "int"}},
                               nb::dict(), "歷史K線: 商品代碼、商品類別、日期、時間、開高低收與成交量。");
    korvane::bind::make_record(m, "BarDataResponse", reply_fields(), nb::dict(),
                               "歷史K線查詢回覆: ok 是否成功, error 錯誤訊息, data BarData 列表。");
    m.attr("_record_factory") = nb::capsule(&kFactory, feed::kRecordFactoryCapsule);
    g_new_object = nb::object(nb::module_::import_("copyreg").attr("__newobj_ex__")).release().ptr();
}
