#pragma once
// Records built from one answer row: native records whose field i is read
// from the row's key "TAG<i>" (the account records) or from the key of its own
// name (Server), converted as the record's table says; and the account
// services' reply records, whose annotations stay type-name texts ("int",
// "List[DPosition]"); and the fields of the feeds' query replies (ok, error,
// data) and of the history bar record.
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "convert/numbers.hpp"
#include "records/answer_numbers.hpp"
#include "records/common_readers.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/method.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "records/native_record.hpp"
#include "records/released_later.hpp"
#include "records/records.hpp"
#include "runtime/text.hpp"

namespace korvane::bind {

namespace nb = nanobind;

enum class Read {
    Text,         // stored as the row holds it
    CommonInt,    // Common.parse_number
    CommonFloat,  // Common.parse_float
    HostInt,      // int(value)
    HostFloat,    // float(value)
    Derived,      // not in the row; set by the record's own finishing step
};

struct TagField {
    const char* name;
    Read read;
};

enum class RowInput {
    AnyMapping,  // any object with item lookup by text key
    ExactDict,   // a dict itself; anything else is refused before a key is read
};

// Runs after the row's fields are set; `module` is the record's own module.
using Finish = void (*)(nb::handle self, nb::handle module);

// Where field i is found in the row.
enum class Keys {
    Tagged,  // "TAG<i>"; fields annotated with their type's name as text
    Named,   // the field's own name; fields annotated typing.Any
};

struct RowRecord {
    const char* name;
    const char* title;
    RowInput input;
    std::vector<TagField> fields;  // declaration order
    Keys keys = Keys::Tagged;
    const char* argument = "data";  // the constructor's one parameter
};

inline const char* type_text(Read read) {
    switch (read) {
        case Read::CommonInt:
        case Read::HostInt: return "int";
        case Read::CommonFloat:
        case Read::HostFloat: return "float";
        default: return "str";
    }
}

inline nb::object steal_or_raise(PyObject* value) {
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

inline void require_dict(nb::handle data) {
    if (PyDict_CheckExact(data.ptr())) return;
    std::string given = type_name_of(data);
    throw nb::type_error(("Argument 'data' has incorrect type (expected dict, got " + given + ")").c_str());
}

namespace detail {

// What the constructor of one row record type reads; kept for the process.
struct RowType {
    PyTypeObject* type;
    native::Layout* layout;
    const RowRecord* record;
    PyObject* module;             // the record's module, which holds the type
    std::vector<PyObject*> keys;  // "TAG<i>" of each field; null for a derived one
    Finish finish;
};

inline std::vector<RowType*>& row_types() {
    static std::vector<RowType*> types;  // raw pointers only: nothing to release at exit
    return types;
}

inline const RowType& row_type_of(PyTypeObject* type) {
    for (const RowType* known : row_types())
        if (known->type == type) return *known;
    throw nb::type_error("not an account record type");
}

// The record module's `Common`, looked up once per row as a module global is
// at each use; while it still reads numbers with korvane's own readers they
// are run here directly, one Python call less per field. A replaced `Common`
// or reader is the program's code: read and called through run_or_park.
class RowReaders {
public:
    explicit RowReaders(nb::handle module) : module_(module) {}

    Owned read(nb::handle value, Read read) {
        const bool whole = read == Read::CommonInt;
        Owned& reader = whole ? parse_number_ : parse_float_;
        if (!reader.is_valid()) {
            if (!common_.is_valid()) common_ = attribute(module_, interned<"Common">());
            reader = attribute(common_, whole ? interned<"parse_number">() : interned<"parse_float">());
        }
        const CommonReaders& own = common_readers();
        if (whole && reader.ptr() == own.parse_number) return answer_numbers::parse_number(value);
        if (!whole && reader.ptr() == own.parse_float) return nb::float_(answer_numbers::parse_float(value));
        return call_or_park(reader, value);
    }

private:
    nb::handle module_;
    Owned common_, parse_number_, parse_float_;
};

// int(value) and float(value), the usual field read here (int() and
// float() give the same); any other form as they read it, where a subclass's
// __int__ or __float__ is the program's code.
inline Owned host_int(nb::handle value) {
    if (std::int64_t whole; answer_numbers::plain_whole(value, whole)) return answer_numbers::new_int(whole);
    return parked([&] { return PyNumber_Long(value.ptr()); });
}

inline Owned host_float(nb::handle value) {
    if (convert::Decimal decimal; answer_numbers::plain_decimal(value, decimal))
        return steal_or_raise(PyFloat_FromDouble(decimal.value()));
    return parked([&] { return PyNumber_Float(value.ptr()); });
}

inline Owned converted(nb::handle value, Read read, RowReaders& readers) {
    switch (read) {
        case Read::CommonInt:
        case Read::CommonFloat: return readers.read(value, read);
        case Read::HostInt: return host_int(value);
        case Read::HostFloat: return host_float(value);
        default: return nb::borrow(value);
    }
}

// `Record(data)`: field i from the row's key "TAG<i>", converted; then the
// record's own finishing step.
inline PyObject* from_row(PyTypeObject* type, PyObject* args) {
    CaughtFailure failure;
    try {
        const RowType& row_type = row_type_of(type);
        if (PyTuple_GET_SIZE(args) != 1) {
            std::string text = std::string(row_type.record->name) + "() takes exactly one argument, " +
                               row_type.record->argument + " (" + std::to_string(PyTuple_GET_SIZE(args)) + " given)";
            throw nb::type_error(text.c_str());
        }
        nb::handle data = PyTuple_GET_ITEM(args, 0);
        if (row_type.record->input == RowInput::ExactDict) require_dict(data);
        // A row's value the program made for its look-up alone is let go
        // of once the record is made: its finaliser is the program's code.
        native::ReleaseList released;
        native::Record* made = native::allocate_values(*row_type.layout);
        if (!made) return nullptr;
        nb::object record = nb::steal(reinterpret_cast<PyObject*>(made));
        PyObject** values = native::cache_of(made);
        RowReaders readers(row_type.module);
        RowItems items(data);
        const std::vector<TagField>& fields = row_type.record->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!row_type.keys[i]) continue;
            Owned item = items(row_type.keys[i]);
            values[i] = converted(item, fields[i].read, readers).release().ptr();
            native::detail::track_if_needed(made, values[i]);
            released.replaced(item.release().ptr());
        }
        if (row_type.finish) row_type.finish(record, row_type.module);
        return record.release().ptr();
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return nullptr;
}

inline void no_initialisation(nb::handle, nb::handle) {}

}  // namespace detail

// The row record type `record.name` with help text `doc`, set on module `m`:
// a native record whose constructor takes the answer row, by position or by
// its parameter's name.
inline nb::object make_row_class(nb::module_& m, const RowRecord& record, const std::string& doc,
                                 Finish finish = nullptr) {
    common_readers();  // found now: the look-up imports, which could run the program's code inside a call
    auto* row_type = new detail::RowType{nullptr, nullptr, &record, m.ptr(), {}, finish};
    std::vector<native::FieldDef> defs;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const TagField& field = record.fields[i];
        bool tagged = record.keys == Keys::Tagged;
        defs.push_back({field.name, native::Type::Object, Required{}, tagged ? type_text(field.read) : nullptr});
        std::string key_text = tagged ? "TAG" + std::to_string(i) : field.name;
        row_type->keys.push_back(field.read == Read::Derived ? nullptr : interned(key_text).release().ptr());
    }
    auto* kept_doc = new std::string(doc);
    nb::object type = native::make_type(m, {record.name, defs, kept_doc->c_str(), detail::from_row, record.argument});
    row_type->type = reinterpret_cast<PyTypeObject*>(type.ptr());
    row_type->layout = &native::layout_of(type);
    detail::row_types().push_back(row_type);
    // The constructor as declared; the values are set when the record is made.
    nb::object init = nb::cpp_function(&detail::no_initialisation, nb::is_method(), nb::arg(record.argument).none(),
                                       nb::name("__init__"));
    std::string declaration = std::string("def __init__(self, ") + record.argument + ": " +
                              (record.input == RowInput::ExactDict ? "dict)" : "object)");
    nb::setattr(type, interned<"__init__">(),
                make_method(init, std::string(record.name) + ".__init__", Annotations::Declared, declaration));
    // Python 3.10's inspect stops at the type's own __new__: the constructor's signature is given outright.
    nb::object signature =
        nb::module_::import_("inspect").attr(interned<"signature">())(type.attr(interned<"__init__">()));
    nb::list parameters;
    bool self = true;
    for (nb::handle parameter : signature.attr(interned<"parameters">()).attr(interned<"values">())()) {
        if (!self) parameters.append(parameter);
        self = false;
    }
    nb::setattr(type, interned<"__signature__">(),
                signature.attr(interned<"replace">())(nb::arg("parameters") = parameters));
    return type;
}

// A reply record: ok, error and, when `data_type` is given, data.
inline nb::object make_reply_class(nb::module_& m, const char* name, const std::string& doc, const char* data_type) {
    static constexpr native::FieldDef kReply[] = {
        {"ok", native::Type::Object, Required{}, "bool"},
        {"error", native::Type::Object, Required{}, "str"},
    };
    std::vector<native::FieldDef> fields(std::begin(kReply), std::end(kReply));
    if (data_type) fields.push_back({"data", native::Type::Object, Required{}, data_type});
    auto* kept_doc = new std::string(doc);
    return native::make_type(m, {name, fields, kept_doc->c_str()});
}

// "\n    <title>\n    ": the help text form of the account record classes.
inline std::string indented(const char* title) { return std::string("\n    ") + title + "\n    "; }

}  // namespace korvane::bind

namespace korvane::bind::native {

// The feeds' query replies: `error` holds the reply's text, or the exception
// object of a failure. Every field given: the foreign and stock replies.
inline constexpr FieldDef kReplyFields[] = {{"ok", Type::Bool}, {"error", Type::Text}, {"data", Type::Object}};
// The stock replies declare their error as any object.
inline constexpr FieldDef kObjectErrorReplyFields[] = {
    {"ok", Type::Bool}, {"error", Type::Object}, {"data", Type::Object}};
// Every field defaulted (False, "", None): the domestic replies.
inline constexpr FieldDef kDefaultedReplyFields[] = {{"ok", Type::Bool, DefaultValue{false}},
                                                     {"error", Type::Text, DefaultValue{""}},
                                                     {"data", Type::Object, DefaultValue{NoneValue{}}}};

// The history bar inside BarDataResponse: made with no arguments, every
// field None, then set field by field from the bar service's answer.
inline constexpr FieldDef kBarFields[] = {
    {"productId", Type::Text, DefaultValue{NoneValue{}}}, {"productkind", Type::Text, DefaultValue{NoneValue{}}},
    {"date", Type::Text, DefaultValue{NoneValue{}}},      {"time", Type::Text, DefaultValue{NoneValue{}}},
    {"open", Type::Float, DefaultValue{NoneValue{}}},     {"high", Type::Float, DefaultValue{NoneValue{}}},
    {"low", Type::Float, DefaultValue{NoneValue{}}},      {"close", Type::Float, DefaultValue{NoneValue{}}},
    {"volume", Type::Int, DefaultValue{NoneValue{}}},
};
inline constexpr const char* kBarDoc = "歷史K線: 商品代碼、商品類別、日期、時間、開高低收與成交量。";

}  // namespace korvane::bind::native
