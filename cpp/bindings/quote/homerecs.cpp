// korvane.quote.homerecs: the domestic futures quote records, their query
// replies, and the history-bar records.
//
// The eight quote records are native types: the feed builds one per pushed
// package, so a record keeps the parsed wire values and makes each Python
// value on first access. They still behave as data classes (fields, repr,
// ==, dataclasses.fields/asdict/replace). Built from one list of field texts
// in wire order, or from every field as a keyword.
#include <cstring>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "feed/record.hpp"
#include "feed/record_factory.hpp"
#include "support/records.hpp"

namespace nb = nanobind;
namespace feed = korvane::feed;
using korvane::bind::Field;

namespace {

union Number {
    double real;
    std::int64_t whole;
};

// One stored field: a number, or a text/list range (offset and length).
struct Stored {
    Number number;
    std::uint32_t first;
    std::uint32_t count;
};

// Trailing memory, in order: PyObject* cache[n]; Stored stored[n];
// double reals[pairs]; int64 wholes[pairs]; char text[].
struct RecordObject {
    PyObject_VAR_HEAD
    std::int32_t kind;
    std::uint32_t pairs;
};

PyTypeObject* g_types[feed::kKindCount] = {};

std::size_t field_count(const RecordObject* r) { return feed::record_spec(feed::Kind(r->kind)).fields.size(); }
char* trailing(RecordObject* r) { return reinterpret_cast<char*>(r) + sizeof(RecordObject); }
PyObject** cache_of(RecordObject* r) { return reinterpret_cast<PyObject**>(trailing(r)); }
Stored* stored_of(RecordObject* r) {
    return reinterpret_cast<Stored*>(trailing(r) + field_count(r) * sizeof(PyObject*));
}
double* reals_of(RecordObject* r) {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(stored_of(r)) + field_count(r) * sizeof(Stored));
}
std::int64_t* wholes_of(RecordObject* r) { return reinterpret_cast<std::int64_t*>(reals_of(r) + r->pairs); }
char* text_of(RecordObject* r) { return reinterpret_cast<char*>(wholes_of(r) + r->pairs); }

std::size_t trailing_size(std::size_t fields, std::size_t pairs, std::size_t text) {
    return fields * (sizeof(PyObject*) + sizeof(Stored)) + pairs * (sizeof(double) + sizeof(std::int64_t)) + text;
}

RecordObject* allocate(feed::Kind kind, std::size_t pairs, std::size_t text) {
    std::size_t n = feed::record_spec(kind).fields.size();
    auto* r = PyObject_GC_NewVar(RecordObject, g_types[std::size_t(kind)],
                                 static_cast<Py_ssize_t>(trailing_size(n, pairs, text)));
    if (!r) return nullptr;
    r->kind = static_cast<std::int32_t>(kind);
    r->pairs = static_cast<std::uint32_t>(pairs);
    std::memset(trailing(r), 0, n * (sizeof(PyObject*) + sizeof(Stored)));
    return r;
}

PyObject* from_parsed(feed::Kind kind, const feed::ParsedRecord& parsed) {
    std::size_t pairs = parsed.reals.size();
    RecordObject* r = allocate(kind, pairs, parsed.text_bytes);
    if (!r) return nullptr;
    const auto& spec = feed::record_spec(kind);
    Stored* stored = stored_of(r);
    char* text = text_of(r);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        const feed::Value& value = parsed.values[i];
        switch (spec.fields[i].type) {
            case feed::FieldType::Text:
                std::memcpy(text + offset, value.text.data(), value.text.size());
                stored[i].first = offset;
                stored[i].count = static_cast<std::uint32_t>(value.text.size());
                offset += stored[i].count;
                break;
            case feed::FieldType::Float: stored[i].number.real = value.real; break;
            case feed::FieldType::Int: stored[i].number.whole = value.whole; break;
            default: stored[i].count = value.count; break;
        }
    }
    if (pairs) {
        std::memcpy(reals_of(r), parsed.reals.data(), pairs * sizeof(double));
        std::memcpy(wholes_of(r), parsed.wholes.data(), pairs * sizeof(std::int64_t));
    }
    PyObject_GC_Track(r);
    return reinterpret_cast<PyObject*>(r);
}

PyObject* parse_error(const std::string& error) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
}

// The feed's fast road: one package detail straight from the frame.
void* build_from_detail(int kind, const char* detail, std::size_t size) {
    thread_local std::vector<std::string_view> fields;
    thread_local feed::ParsedRecord parsed;
    thread_local std::string error;
    if (kind < 0 || kind >= int(feed::kKindCount)) return parse_error("unknown record kind");
    feed::split_fields(std::string_view(detail, size), fields);
    if (!feed::parse_record(feed::Kind(kind), fields, parsed, error)) return parse_error(error);
    return from_parsed(feed::Kind(kind), parsed);
}

const feed::RecordFactory kFactory{feed::kRecordFactoryVersion, &build_from_detail};

PyObject* materialize(RecordObject* r, std::size_t i) {
    const feed::FieldSpec& field = feed::record_spec(feed::Kind(r->kind)).fields[i];
    const Stored& stored = stored_of(r)[i];
    switch (field.type) {
        case feed::FieldType::Text:
            return PyUnicode_DecodeUTF8(text_of(r) + stored.first, stored.count, "strict");
        case feed::FieldType::Float: return PyFloat_FromDouble(stored.number.real);
        case feed::FieldType::Int: return PyLong_FromLongLong(stored.number.whole);
        case feed::FieldType::FloatList:
        case feed::FieldType::IntList: {
            PyObject* list = PyList_New(stored.count);
            if (!list) return nullptr;
            for (std::uint32_t k = 0; k < stored.count; ++k) {
                PyObject* item = field.type == feed::FieldType::FloatList ? PyFloat_FromDouble(reals_of(r)[k])
                                                                          : PyLong_FromLongLong(wholes_of(r)[k]);
                if (!item) {
                    Py_DECREF(list);
                    return nullptr;
                }
                PyList_SET_ITEM(list, k, item);
            }
            return list;
        }
    }
    return nullptr;
}

PyObject* get_field(PyObject* self, void* closure) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    auto i = reinterpret_cast<std::size_t>(closure);
    PyObject*& slot = cache_of(r)[i];
    if (!slot && !(slot = materialize(r, i))) return nullptr;
    Py_INCREF(slot);
    return slot;
}

int set_field(PyObject* self, PyObject* value, void* closure) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "record fields cannot be deleted");
        return -1;
    }
    auto* r = reinterpret_cast<RecordObject*>(self);
    PyObject*& slot = cache_of(r)[reinterpret_cast<std::size_t>(closure)];
    Py_INCREF(value);
    Py_XSETREF(slot, value);
    return 0;
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_VISIT(cache_of(r)[i]);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    auto* r = reinterpret_cast<RecordObject*>(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_CLEAR(cache_of(r)[i]);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

feed::Kind kind_of_type(PyTypeObject* type) {
    for (std::size_t k = 0; k < feed::kKindCount; ++k)
        if (g_types[k] == type) return feed::Kind(k);
    return feed::Kind::Trade;
}

PyObject* new_from_texts(feed::Kind kind, PyObject* sequence) {
    PyObject* items = PySequence_Fast(sequence, "a record is built from a list of field texts");
    if (!items) return nullptr;
    std::vector<std::string_view> fields;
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
        fields.emplace_back(text, static_cast<std::size_t>(size));
    }
    feed::ParsedRecord parsed;
    std::string error;
    PyObject* result = feed::parse_record(kind, fields, parsed, error) ? from_parsed(kind, parsed) : parse_error(error);
    Py_DECREF(items);
    return result;
}

PyObject* new_from_keywords(feed::Kind kind, PyObject* kwargs) {
    const auto& spec = feed::record_spec(kind);
    if (PyDict_GET_SIZE(kwargs) != Py_ssize_t(spec.fields.size())) {
        PyErr_Format(PyExc_TypeError, "%s() takes one list of field texts, or all %zd fields as keywords", spec.name,
                     spec.fields.size());
        return nullptr;
    }
    RecordObject* r = allocate(kind, 0, 0);
    if (!r) return nullptr;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        PyObject* value = PyDict_GetItemString(kwargs, spec.fields[i].name);
        if (!value) {
            PyErr_Format(PyExc_TypeError, "%s() missing keyword '%s'", spec.name, spec.fields[i].name);
            Py_DECREF(r);
            return nullptr;
        }
        Py_INCREF(value);
        cache_of(r)[i] = value;
    }
    PyObject_GC_Track(r);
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
    auto* r = reinterpret_cast<RecordObject*>(self);
    const auto& spec = feed::record_spec(feed::Kind(r->kind));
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
    m.doc() = "國內期貨行情資料、查詢回覆與歷史K線資料。";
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
}
