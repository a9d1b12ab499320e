// korvane.trade.ordercodec: numbers, tracks and encodes domestic order
// messages and applies replies, fills and order errors to the tracked orders.
// The rules live in cpp/core/codec; this file moves values between them and
// the records. Each operation is one pass under one hold of the codec's
// tables lock (order threads and the receive thread share the tables and the
// tracked records): the native records are read and written by position, and
// only objects of other types are reached by attribute name.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "codec/constants.hpp"
#include "codec/field_index.hpp"
#include "codec/local_time.hpp"
#include "codec/order_frame.hpp"
#include "codec/order_message.hpp"
#include "codec/order_records.hpp"
#include "codec/order_rules.hpp"
#include "codec/order_tracking.hpp"
#include "codec/reply_fields.hpp"
#include "convert/numbers.hpp"
#include "frames/builders.hpp"
#include "support/codec_calls.hpp"
#include "support/exceptions.hpp"
#include "support/gil_release.hpp"
#include "support/imports.hpp"
#include "support/method.hpp"
#include "support/module_setup.hpp"
#include "support/namespace_names.hpp"
#include "support/native_record.hpp"
#include "support/text.hpp"
#include "trade/record_slots.hpp"

namespace nb = nanobind;
namespace codec = korvane::codec;
namespace native = korvane::bind::native;
using codec::field_index;
using korvane::bind::str_of;

namespace {

// ---- Python values ------------------------------------------------------

[[noreturn]] void raise_current() { throw nb::python_error(); }

// One of the codec's constant texts as a Python text, made once (always
// under the GIL).
nb::handle constant_text(std::string_view text) {
    struct Made {
        std::string_view text;
        PyObject* object = nullptr;
    };
    // Far more slots than constants, found by address: the constants are
    // static texts, the same view on every call, so the address tells them
    // apart without reading the text.
    static constexpr std::size_t kSlots = 64;
    static auto& made = *new std::array<Made, kSlots>;  // kept for the life of the process
    const auto address = reinterpret_cast<std::uintptr_t>(text.data());
    for (std::size_t probe = 0; probe < kSlots; ++probe) {
        Made& entry = made[((address ^ address >> 6) + probe) % kSlots];
        if (entry.text.data() == text.data() && entry.text.size() == text.size()) return entry.object;
        if (!entry.object) {
            entry = {text, str_of(text).release().ptr()};
            return entry.object;
        }
    }
    throw std::logic_error("more constant texts than slots for them");
}

// An attribute name, interned on first use (always under the GIL).
class Name {
public:
    constexpr Name() = default;
    constexpr explicit Name(std::string_view text) : text_(text) {}
    PyObject* get() const {
        if (!object_) {
            object_ = str_of(text_).release().ptr();
            PyUnicode_InternInPlace(&object_);
        }
        return object_;
    }

private:
    std::string_view text_;
    mutable PyObject* object_ = nullptr;  // kept for the life of the process
};

template <class Fields>
auto names_of(const Fields& fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Name, sizeof...(I)>{Name(fields[I].name)...};
    }(std::make_index_sequence<std::tuple_size_v<Fields>>());
}

nb::object get_attr(nb::handle object, const Name& name) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name.get());
    if (!value) raise_current();
    return nb::steal(value);
}

void set_attr(nb::handle object, const Name& name, nb::handle value) {
    if (PyObject_SetAttr(object.ptr(), name.get(), value.ptr()) != 0) raise_current();
}

std::optional<std::string_view> text_view(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
    return korvane::bind::utf8_view(value);
}

// Python's `value == text`: a value that is not text never equals one.
bool equals_text(nb::handle value, std::string_view text) {
    const auto view = text_view(value);
    return view && *view == text;
}

bool is_empty_text(nb::handle value) { return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) == 0; }

// `value.strip()`; a text with nothing to strip is itself, as Python gives it.
nb::object stripped(nb::handle value) {
    PyObject* text = value.ptr();
    if (PyUnicode_CheckExact(text)) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
        const int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        if (size == 0 || (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, 0)) &&
                          !Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, size - 1))))
            return nb::borrow(value);
    }
    static const Name strip("strip");
    PyObject* result = PyObject_CallMethodNoArgs(value.ptr(), strip.get());
    if (!result) raise_current();
    return nb::steal(result);
}

// A whole number held by a record or reply field that is no small int, into
// `number`; a float counts when it is whole. False when it holds none.
bool other_whole(nb::handle value, long long& number) {
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (!overflow && !(number == -1 && PyErr_Occurred())) return true;
        PyErr_Clear();
        return false;
    }
    if (PyFloat_Check(value.ptr())) {
        const double real = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isfinite(real) && real == std::trunc(real) && std::fabs(real) < 9.0e18) {
            number = static_cast<long long>(real);
            return true;
        }
    }
    return false;
}

// Reads the whole number held by a record or reply field into `out`, left
// empty when it holds none. An exact int small enough to be held in place,
// the usual quantity, is read without a call (where the interpreter shows how
// it holds one). Written in place and inlined: an optional handed back by
// value goes through memory, and the load that reads it again stalls.
[[gnu::always_inline]] inline void read_quantity(nb::handle value, codec::Quantity& out) {
    PyObject* object = value.ptr();
#if PY_VERSION_HEX >= 0x030C0000
    auto* small = reinterpret_cast<PyLongObject*>(object);
    if (PyLong_CheckExact(object) && PyUnstable_Long_IsCompact(small)) {
        out = PyUnstable_Long_CompactValue(small);
        return;
    }
#elif PY_VERSION_HEX >= 0x030B0000
    const Py_ssize_t digits = Py_SIZE(object);
    if (PyLong_CheckExact(object) && digits >= -1 && digits <= 1) {
        out = digits * static_cast<long long>(reinterpret_cast<PyLongObject*>(object)->ob_digit[0]);
        return;
    }
#endif
    long long number = 0;
    if (other_whole(value, number)) out = number;
    else out.reset();
}

// The execution type and order condition a field holds; any value that is
// not one of their texts is Other.
codec::ExecType exec_type_in(nb::handle value) {
    return PyUnicode_Check(value.ptr()) ? codec::exec_type_of(korvane::bind::utf8_view(value)) : codec::ExecType::Other;
}
codec::Condition condition_in(nb::handle value) {
    return PyUnicode_Check(value.ptr()) ? codec::condition_of(korvane::bind::utf8_view(value)) : codec::Condition::Other;
}

// Quantities and prices recur from message to message: shared numbers.
nb::object int_object(long long value) {
    PyObject* object = native::whole_value(value);
    if (!object) raise_current();
    return nb::steal(object);
}

// A text that recurs (an order's marks): one shared str per distinct text.
nb::object short_text(std::string_view utf8) {
    PyObject* text = native::short_texts().get(utf8.data(), utf8.size());
    if (!text) raise_current();
    return nb::steal(text);
}

nb::object float_object(double value) {
    PyObject* object = native::real_value(value);
    if (!object) raise_current();
    return nb::steal(object);
}

// The entry under `key`, or an invalid object when there is none.
nb::object lookup(nb::dict table, nb::handle key) {
    PyObject* found = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (!found) {
        if (PyErr_Occurred()) raise_current();
        return nb::object();
    }
    if (found == Py_None) return nb::object();
    return nb::borrow(found);
}

void store(nb::dict table, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) != 0) raise_current();
}

// ---- Module names looked up when used ----------------------------------

PyObject* g_module_dict = nullptr;  // this module's namespace, kept for the process

// A name of this module's namespace, read when used as Python reads a global.
struct ModuleName {
    Name name;
    korvane::bind::NamespaceName found;
};

nb::object module_name(ModuleName& global) {
    PyObject* found = global.found.find(g_module_dict, global.name.get());
    if (!found) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", global.name.get());
        raise_current();
    }
    return nb::borrow(found);
}

ModuleName kOrderReplyName{Name("DOrderReply")}, kMatchReplyName{Name("DMatchReply")}, kCommonName{Name("Common")},
    kServiceSpecName{Name("ServiceSpec")};

// ---- Records by position --------------------------------------------------

// The native layouts of the five records the codec reads or writes.
struct Layouts {
    native::Layout* message = nullptr;  // OrderCodec.Send200
    native::Layout* reply = nullptr;    // OrderCodec.Response300
    native::Layout* fill = nullptr;     // OrderCodec.Response301
    native::Layout* order = nullptr;    // DOrderReply
    native::Layout* match = nullptr;    // DMatchReply
};
Layouts g_layouts;

// One record's fields by position: a native record's own values, or the
// attributes of the same names on any other object.
template <std::size_t N>
class Fields {
public:
    Fields(nb::handle object, const native::Layout* layout, const std::array<Name, N>& names)
        : object_(object), names_(names),
          record_(layout && Py_TYPE(object.ptr()) == layout->type ? native::as_record(object.ptr()) : nullptr) {}

    // Both inlined: a native record's value is a few instructions, fewer
    // than the call that would reach them.
    [[gnu::always_inline]] nb::object operator[](std::size_t index) const {
        if (record_) {
            if (PyObject* value = native::cache_of(record_)[index]) return nb::borrow(value);
        }
        return get_attr(object_, names_[index]);
    }

    [[gnu::always_inline]] void set(std::size_t index, nb::handle value) const {
        if (!record_) return set_attr(object_, names_[index], value);
        korvane::bind::trade::set_slot(record_, index, value);
    }
    void set(std::size_t index, std::string_view text) const { set(index, str_of(text)); }
    // One of the codec's constants.
    void set_constant(std::size_t index, std::string_view text) const { set(index, constant_text(text)); }

    nb::handle object() const { return object_; }
    // The native record, or null for an object of any other type.
    native::Record* record() const { return record_; }

private:
    nb::handle object_;
    const std::array<Name, N>& names_;
    native::Record* record_;
};

const auto kMessageNames = names_of(codec::kMessageFields);
const auto kReplyNames = names_of(codec::kReplyFields);
const auto kFillNames = names_of(codec::kFillFields);
const auto kOrderNames = names_of(codec::kOrderReplyFields);
const auto kMatchNames = names_of(codec::kMatchReplyFields);

using Message = Fields<codec::kMessageFieldCount>;
using Reply = Fields<codec::kReplyFields.size()>;
using Fill = Fields<codec::kFillFields.size()>;
using Order = Fields<codec::kOrderReplyFields.size()>;
using Match = Fields<codec::kMatchReplyFields.size()>;

Message message_of(nb::handle object) { return {object, g_layouts.message, kMessageNames}; }
Reply reply_of(nb::handle object) { return {object, g_layouts.reply, kReplyNames}; }
Fill fill_of(nb::handle object) { return {object, g_layouts.fill, kFillNames}; }
Order order_of(nb::handle object) { return {object, g_layouts.order, kOrderNames}; }
Match match_of(nb::handle object) { return {object, g_layouts.match, kMatchNames}; }

// A new record of the module's `name`: the native one with its starting
// values, or whatever the name has been replaced by, called as usual.
nb::object new_record(ModuleName& name, native::Layout* layout) {
    nb::object type = module_name(name);
    if (!layout || !native::is_untouched(*layout, type)) return type();
    native::Record* record = native::allocate_values(*layout);
    if (!record) raise_current();
    PyObject** values = native::cache_of(record);
    // The starting values are plain texts and numbers: nothing for the collector yet.
    for (std::size_t i = 0; i < layout->defaults.size(); ++i) values[i] = Py_NewRef(layout->defaults[i]);
    return nb::steal(reinterpret_cast<PyObject*>(record));
}

nb::object new_order_record() { return new_record(kOrderReplyName, g_layouts.order); }
nb::object new_match_record() { return new_record(kMatchReplyName, g_layouts.match); }

consteval std::size_t message_index(std::string_view name) { return field_index(codec::kMessageFields, name); }
consteval std::size_t reply_index(std::string_view name) { return field_index(codec::kReplyFields, name); }
consteval std::size_t fill_index(std::string_view name) { return field_index(codec::kFillFields, name); }
consteval std::size_t order_index(std::string_view name) { return field_index(codec::kOrderReplyFields, name); }
consteval std::size_t match_index(std::string_view name) { return field_index(codec::kMatchReplyFields, name); }

// ---- Reply and fill records built from a frame's field list ----------------

nb::object common_conversion(const char* name, nb::handle item) {
    return module_name(kCommonName).attr(name)(item);
}

nb::object converted(nb::handle item, codec::Conversion conversion) {
    switch (conversion) {
        case codec::Conversion::AsReceived: return nb::borrow(item);
        case codec::Conversion::Stripped: return stripped(item);
        case codec::Conversion::Float:
            if (const auto text = text_view(item)) return float_object(korvane::convert::parse_float(*text));
            return common_conversion("parse_float", item);
        case codec::Conversion::Number:
            if (const auto text = text_view(item)) return int_object(korvane::convert::parse_number(*text));
            return common_conversion("parse_number", item);
    }
    return nb::borrow(item);
}

// A new reference to the float of one digit, or null with a Python error set
// (always under the GIL; the ten floats are kept for the life of the process).
PyObject* digit_real(int digit) {
    static auto& made = *new std::array<PyObject*, 10>{};
    PyObject*& real = made[static_cast<std::size_t>(digit)];
    if (!real && !(real = PyFloat_FromDouble(digit))) return nullptr;
    return Py_NewRef(real);
}

// A quantity or price written as plain ASCII digits (the usual field), read
// without a call into `made`: its shared number, or null with a Python error
// set. False for any other item, which takes `converted`.
[[gnu::always_inline]] inline bool plain_number(PyObject* item, codec::Conversion conversion, PyObject*& made) {
    if (!PyUnicode_CheckExact(item) || !PyUnicode_IS_COMPACT_ASCII(item)) return false;
    const std::string_view text(static_cast<const char*>(PyUnicode_DATA(item)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
    // One digit, as the unused legs of a fill ("0"): its number without reading or searching.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        if (conversion == codec::Conversion::Number) {
            made = native::whole_value(text[0] - '0');
            return true;
        }
        if (conversion == codec::Conversion::Float) {
            made = digit_real(text[0] - '0');
            return true;
        }
    }
    if (conversion == codec::Conversion::Number) {
        std::int64_t value = 0;
        if (korvane::convert::read_whole(text, value) != korvane::convert::Refusal::None) return false;
        made = native::whole_value(value);
        return true;
    }
    korvane::convert::Decimal decimal;
    if (conversion != codec::Conversion::Float || !korvane::convert::read_decimal(text, decimal)) return false;
    made = native::decimal_value(decimal);
    return true;
}

// Field i from item i of the list, converted as its row says; the rows are
// known when compiled, so a field taken as received is one reference.
template <const auto& fields, std::size_t... I>
bool fill_from_items(PyObject* data, PyObject** values, std::index_sequence<I...>) {
    bool plain = true;
    auto fill = [&]<std::size_t i>() {
        // Checked at every item: a conversion may run Python code that changes the list.
        if (static_cast<Py_ssize_t>(i) >= PyList_GET_SIZE(data)) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return false;
        }
        PyObject* item = PyList_GET_ITEM(data, static_cast<Py_ssize_t>(i));
        if constexpr (fields[i].conversion == codec::Conversion::AsReceived) {
            values[i] = Py_NewRef(item);
        } else if (plain_number(item, fields[i].conversion, values[i])) {
            return values[i] != nullptr;  // a number, which holds nothing
        } else {
            values[i] = converted(item, fields[i].conversion).release().ptr();
        }
        plain = plain && native::detail::is_plain_value(values[i]);
        return true;
    };
    if (!(fill.template operator()<I>() && ...)) throw nb::python_error();
    return plain;
}

// `Record(data)`: one list of field texts.
template <const auto& fields>
PyObject* from_field_list(native::Layout& layout, PyObject* const* args, Py_ssize_t given) {
    const char* name = layout.name.c_str();
    if (given != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes one list of field texts", name);
        return nullptr;
    }
    PyObject* data = args[0];
    if (!PyList_Check(data)) {
        PyErr_Format(PyExc_TypeError, "%s takes a list of field texts, not %s", name, Py_TYPE(data)->tp_name);
        return nullptr;
    }
    native::Record* record = native::allocate_values(layout);
    if (!record) return nullptr;
    nb::object result = nb::steal(reinterpret_cast<PyObject*>(record));
    try {
        if (!fill_from_items<fields>(data, native::cache_of(record), std::make_index_sequence<fields.size()>()))
            native::track(record);
    } catch (nb::python_error& error) {
        error.restore();
        return nullptr;
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_ValueError, error.what());
        return nullptr;
    }
    return result.release().ptr();
}

PyObject* const* items_of(PyObject* tuple) { return reinterpret_cast<PyTupleObject*>(tuple)->ob_item; }

PyObject* reply_from_list(PyTypeObject*, PyObject* args) {
    return from_field_list<codec::kReplyFields>(*g_layouts.reply, items_of(args), PyTuple_GET_SIZE(args));
}
PyObject* fill_from_list(PyTypeObject*, PyObject* args) {
    return from_field_list<codec::kFillFields>(*g_layouts.fill, items_of(args), PyTuple_GET_SIZE(args));
}

// `Response300(data)` and `Response301(data)` made from the call's own
// arguments, without the tuple a type call builds; any other call (keywords,
// a replaced constructor) takes the record's usual way.
template <const auto& fields>
PyObject* from_list_call(native::Layout& layout, PyObject* type, PyObject* const* args, std::size_t nargsf,
                         PyObject* kwnames) {
    if (!kwnames && PyVectorcall_NARGS(nargsf) == 1 && native::is_untouched(layout, type))
        return from_field_list<fields>(layout, args, 1);
    return native::detail::record_vectorcall(type, args, nargsf, kwnames);
}

PyObject* reply_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return from_list_call<codec::kReplyFields>(*g_layouts.reply, type, args, nargsf, kwnames);
}
PyObject* fill_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return from_list_call<codec::kFillFields>(*g_layouts.fill, type, args, nargsf, kwnames);
}

// ---- The order message ------------------------------------------------------

// The message's field values and their UTF-8 texts, read once. The values
// of the module's own message record that are texts and numbers (whose text
// forms run no Python code) are lent, not referenced: the holder takes
// references with keep() before anything that could run Python code, which
// could change the message. From the first value of any other kind on, and
// for any other message, the values are referenced.
class MessageTexts {
public:
    explicit MessageTexts(nb::handle object) {
        const Message message = message_of(object);
        PyObject* const* given = message.record() ? native::cache_of(message.record()) : nullptr;
        lent_ = given != nullptr;
        try {
            for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) {
                if (lent_) {
                    if (lendable(given[i])) {
                        values_[i] = given[i];
                        read_text(i);
                        continue;
                    }
                    keep_first(i);
                }
                values_[i] = message[i].release().ptr();
                ++held_;
                read_text(i);
            }
        } catch (...) {
            release();
            throw;
        }
    }
    ~MessageTexts() { release(); }
    MessageTexts(const MessageTexts&) = delete;
    MessageTexts& operator=(const MessageTexts&) = delete;

    void keep() {
        if (lent_) keep_first(codec::kMessageFieldCount);
    }
    nb::handle operator[](std::size_t index) const { return values_[index]; }
    std::span<const std::string_view, codec::kMessageFieldCount> views() const { return views_.texts; }

private:
    // Texts, most fields, take one comparison (see native::detail::is_plain_value).
    static bool lendable(PyObject* value) {
        return value && (PyUnicode_CheckExact(value) || lendable_number(value));
    }
    [[gnu::noinline]] static bool lendable_number(PyObject* value) {
        return PyLong_CheckExact(value) || PyFloat_CheckExact(value);
    }

    void keep_first(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Py_INCREF(values_[i]);
        held_ = count;
        lent_ = false;
    }

    void release() {
        for (std::size_t i = 0; i < made_count_; ++i) Py_DECREF(made_[i]);
        if (!lent_)
            for (std::size_t i = 0; i < held_; ++i) Py_DECREF(values_[i]);
    }

    void read_text(std::size_t i) {
        PyObject* value = values_[i];
        if (PyUnicode_CheckExact(value)) [[likely]] {
            views_.texts[i] = korvane::bind::utf8_view(value);
            return;
        }
        if (whole_number_text(value, i)) return;
        if (PyUnicode_Check(value)) {
            views_.texts[i] = korvane::bind::utf8_view(value);
            return;
        }
        // Other numbers take the interpreter's own text form (17500.5, 100.0).
        PyObject* text = PyObject_Str(value);
        if (!text) raise_current();
        made_[made_count_++] = text;
        views_.texts[i] = korvane::bind::utf8_view(text);
    }

    // str() of an int that fits 64 bits, written into field i's room.
    bool whole_number_text(PyObject* value, std::size_t i) {
        if (!PyLong_CheckExact(value)) return false;
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow || (number == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        char* room = digits_[i].data();
        const auto end = std::to_chars(room, room + digits_[i].size(), number).ptr;
        views_.texts[i] = std::string_view(room, static_cast<std::size_t>(end - room));
        return true;
    }

    // Written field by field before any is read: left unset when made.
    union Views {
        Views() {}
        std::string_view texts[codec::kMessageFieldCount];
    };

    PyObject* values_[codec::kMessageFieldCount];
    std::size_t held_ = 0;  // referenced values, the first ones, once not lent
    bool lent_ = false;
    PyObject* made_[codec::kMessageFieldCount];  // text forms made here
    std::size_t made_count_ = 0;
    std::array<std::array<char, 24>, codec::kMessageFieldCount> digits_;
    Views views_;
};

nb::bytes body_of(const MessageTexts& message) {
    const std::string body = codec::order_body(message.views());
    return nb::bytes(body.data(), body.size());
}

// ---- Clock texts ----------------------------------------------------------------

// The three time texts of the records, made once per second and shared
// (always used under the GIL).
class ClockTexts {
public:
    const ClockTexts& now() {
        const std::time_t second = std::time(nullptr);
        if (second != second_) {
            const codec::LocalTime local(second);
            time_of_day = str_of(local.format(codec::kTimeOfDayFormat));
            stamp = str_of(local.format(codec::kStampFormat));
            trade_date = str_of(local.format(codec::kTradeDateFormat));
            second_ = second;
        }
        return *this;
    }
    nb::object time_of_day, stamp, trade_date;

private:
    std::time_t second_ = -1;
};

// Never destroyed: its texts would be released after the interpreter is gone.
ClockTexts& g_clock = *new ClockTexts;

nb::handle stamp_now() { return g_clock.now().stamp; }

// ---- What moves from one record to another ------------------------------------

// One field copied (by position) from a message, reply or fill onto a record.
struct Copy {
    std::size_t target;
    std::size_t source;
};

template <class Target, class Source>
void copy_fields(const Target& target, const Source& source, std::span<const Copy> copies) {
    native::Record* const to = target.record();
    native::Record* const from = source.record();
    if (!to || !from) {
        for (const Copy& copy : copies) target.set(copy.target, source[copy.source]);
        return;
    }
    // Native to native: each value handed straight over, read afresh at every
    // field (dropping an old value may run Python code that changes the source).
    for (const Copy& copy : copies) {
        if (PyObject* value = native::cache_of(from)[copy.source]) korvane::bind::trade::set_slot(to, copy.target, value);
        else target.set(copy.target, source[copy.source]);
    }
}

template <class Target>
void copy_fields(const Target& target, const MessageTexts& source, std::span<const Copy> copies) {
    for (const Copy& copy : copies) target.set(copy.target, source[copy.source]);
}

// A field copied onto the order record's field of the same name.
#define KV_FROM_MESSAGE(name) Copy{order_index(name), message_index(name)}
#define KV_FROM_REPLY(name) Copy{order_index(name), reply_index(name)}
#define KV_FROM_FILL(name) Copy{order_index(name), fill_index(name)}

// What a new order's record takes unchanged from its message, in three runs
// around the values the codec sets itself.
constexpr Copy kNewOrderFromMessage[] = {
    KV_FROM_MESSAGE("orderno"),   KV_FROM_MESSAGE("productkind"),    KV_FROM_MESSAGE("brokerid"),
    KV_FROM_MESSAGE("investoracno"), KV_FROM_MESSAGE("subact"),      KV_FROM_MESSAGE("productid"),
    KV_FROM_MESSAGE("bs"),        KV_FROM_MESSAGE("ordertype"),      KV_FROM_MESSAGE("price"),
    KV_FROM_MESSAGE("orderqty"),  KV_FROM_MESSAGE("ordercondition"), KV_FROM_MESSAGE("opencloseflag"),
};
constexpr Copy kNewOrderSources[] = {KV_FROM_MESSAGE("ae"), KV_FROM_MESSAGE("odrmedia"), KV_FROM_MESSAGE("order_src")};
constexpr Copy kNewOrderLogin[] = {KV_FROM_MESSAGE("op"), KV_FROM_MESSAGE("aeflag"), KV_FROM_MESSAGE("loginid"),
                                   KV_FROM_MESSAGE("note")};
constexpr Copy kRepricedFromMessage[] = {KV_FROM_MESSAGE("ordertype"), KV_FROM_MESSAGE("ordercondition"),
                                         KV_FROM_MESSAGE("price")};

// Reply fields copied onto the order's record after every reply; opencloseflag
// goes between the two runs, stripped.
constexpr Copy kFromReplyFirst[] = {KV_FROM_REPLY("orderno"), KV_FROM_REPLY("ordertime"), KV_FROM_REPLY("networkid")};
constexpr Copy kFromReplyRest[] = {
    KV_FROM_REPLY("ordertype"), KV_FROM_REPLY("ordercondition"), KV_FROM_REPLY("orderqty"), KV_FROM_REPLY("price"),
    KV_FROM_REPLY("ae"),        KV_FROM_REPLY("odrsrc"),         KV_FROM_REPLY("odrmedia"), KV_FROM_REPLY("order_src"),
    KV_FROM_REPLY("tradedate"), KV_FROM_REPLY("op"),             KV_FROM_REPLY("aeflag"),   KV_FROM_REPLY("loginid"),
};
constexpr Copy kUntrackedFromReply[] = {
    KV_FROM_REPLY("productkind"), KV_FROM_REPLY("brokerid"),  KV_FROM_REPLY("investoracno"),
    KV_FROM_REPLY("subact"),      KV_FROM_REPLY("productid"), KV_FROM_REPLY("bs"),
};

constexpr Copy kMatchFromFill[] = {
    {match_index("brokerid"), fill_index("brokerid")},       {match_index("investoracno"), fill_index("investoracno")},
    {match_index("networkid"), fill_index("networkid")},     {match_index("matchtime"), fill_index("matchtime")},
    {match_index("orderno"), fill_index("orderno")},         {match_index("subact"), fill_index("subact")},
    {match_index("productkind"), fill_index("productkind")}, {match_index("productid"), fill_index("productid")},
    {match_index("bs"), fill_index("bs")},                   {match_index("matchprice"), fill_index("matchprice")},
    {match_index("matchqty"), fill_index("matchqty")},       {match_index("matchseq"), fill_index("execid")},
    {match_index("matchpricefoot1"), fill_index("matchprice1")},
    {match_index("matchpricefoot2"), fill_index("matchprice2")},
};
constexpr Copy kUntrackedFromFill[] = {
    KV_FROM_FILL("networkid"), KV_FROM_FILL("orderno"),   KV_FROM_FILL("productkind"),
    KV_FROM_FILL("brokerid"),  KV_FROM_FILL("investoracno"), KV_FROM_FILL("subact"),
    KV_FROM_FILL("productid"), KV_FROM_FILL("bs"),        {order_index("price"), fill_index("matchprice")},
};

#undef KV_FROM_MESSAGE
#undef KV_FROM_REPLY
#undef KV_FROM_FILL

// ---- Order state in and out ---------------------------------------------------

// `read(value)`, where `value(field)` gives each of the record's `fields`
// (and keeps it while it is read). A native record's own values are lent:
// reading them runs no Python code.
template <class Record, class Read>
auto read_values(const Record& record, std::span<const std::size_t> fields, const Read& read) {
    if (native::Record* native_record = record.record()) {
        PyObject** values = native::cache_of(native_record);
        if (std::all_of(fields.begin(), fields.end(), [values](std::size_t field) { return values[field]; }))
            return read([values](std::size_t field) { return nb::handle(values[field]); });
    }
    return read([&record](std::size_t field) { return record[field]; });
}

constexpr std::size_t kStateFields[] = {order_index("orderqty"), order_index("matchqty"), order_index("delqty"),
                                        order_index("nomatchqty"), order_index("rawstatus"), order_index("statuscode")};

codec::OrderState read_order(const Order& record) {
    return read_values(record, kStateFields, [](const auto& value) {
        codec::OrderState state;
        read_quantity(value(order_index("orderqty")), state.orderqty);
        read_quantity(value(order_index("matchqty")), state.matchqty);
        read_quantity(value(order_index("delqty")), state.delqty);
        read_quantity(value(order_index("nomatchqty")), state.nomatchqty);
        const auto marks = value(order_index("rawstatus"));
        const auto text = text_view(marks);
        if (!text) throw nb::type_error("the order record's rawstatus is not a text");
        state.rawstatus = std::string(*text);
        state.held = equals_text(value(order_index("statuscode")), codec::kHeldCode);
        return state;
    });
}

// A status pair's text and code as Python texts, made once per status.
struct StatusTexts {
    nb::handle text, code;
};
const StatusTexts& status_texts(codec::Status status) {
    static auto& made = *new std::array<StatusTexts, codec::kStatusCount>;  // kept for the life of the process
    StatusTexts& texts = made[static_cast<std::size_t>(status)];
    if (!texts.text.is_valid()) {
        const codec::StatusPair pair = codec::status_pair(status);
        texts = {constant_text(pair.text), constant_text(pair.code)};
    }
    return texts;
}

// Writes back what the rules assigned; an error reply's own status is
// `status_text` and `status_code`.
void write_order(const Order& record, const codec::OrderState& state, const codec::Outcome& outcome,
                 nb::handle status_text = nb::handle(), nb::handle status_code = nb::handle()) {
    if (outcome.assigned & codec::kAssignedDelqty) record.set(order_index("delqty"), int_object(*state.delqty));
    if (outcome.assigned & codec::kAssignedNomatchqty)
        record.set(order_index("nomatchqty"), int_object(*state.nomatchqty));
    if (outcome.assigned & codec::kAssignedMatchqty) record.set(order_index("matchqty"), int_object(*state.matchqty));
    if (outcome.status == codec::Status::FromReply) {
        record.set(order_index("orderstatus"), status_text);
        record.set(order_index("statuscode"), status_code);
    } else if (outcome.status != codec::Status::Unchanged) {
        const StatusTexts& texts = status_texts(outcome.status);
        record.set(order_index("orderstatus"), texts.text);
        record.set(order_index("statuscode"), texts.code);
    }
    if (outcome.assigned & codec::kAssignedRawstatus) record.set(order_index("rawstatus"), short_text(state.rawstatus));
}

// ---- The codec ----------------------------------------------------------------

// The thread that holds one of the codec's locks. Python code an operation
// runs midway (a key's __hash__, a replaced record type or frame builder) may
// call the codec again on that thread: the inner call then runs inside the
// operation, as it would in Python, instead of waiting for itself for ever.
class ThreadHolding {
public:
    bool by_this_thread() const { return thread_.load(std::memory_order_relaxed) == PyThread_get_thread_ident(); }
    void taken() { thread_.store(PyThread_get_thread_ident(), std::memory_order_relaxed); }
    void left() { thread_.store(0, std::memory_order_relaxed); }

private:
    std::atomic<unsigned long> thread_{0};
};

struct OrderCodec {
    nb::dict seq_data;        // new-order sequence number -> DOrderReply
    nb::dict new_seq_data;    // change-message sequence number -> DOrderReply
    nb::dict orderno_data;    // order number -> DOrderReply
    nb::dict match_data;      // execution id -> DMatchReply
    nb::dict networkid_data;  // network id -> DOrderReply
    std::uint64_t serial = 0;
    nb::object lock;  // `_lock`: the serial number
    nb::object beginseq;
    std::mutex tables;  // the tables and the tracked records, for one whole operation
    ThreadHolding lock_held, tables_held;
};

// The tracked records may hold the caller's own values, which may lead back
// to the codec (through the session that owns it): the collector must see
// what the codec holds to free such a cycle.
int codec_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    const OrderCodec& codec = *nb::inst_ptr<OrderCodec>(self);
    for (const nb::dict* table : {&codec.seq_data, &codec.new_seq_data, &codec.orderno_data, &codec.match_data,
                                  &codec.networkid_data})
        Py_VISIT(table->ptr());
    Py_VISIT(codec.lock.ptr());
    Py_VISIT(codec.beginseq.ptr());
    return 0;
}

// A codec found in a garbage cycle lets its tables go; it stays usable, empty.
int codec_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    OrderCodec& codec = *nb::inst_ptr<OrderCodec>(self);
    for (nb::dict* table : {&codec.seq_data, &codec.new_seq_data, &codec.orderno_data, &codec.match_data,
                            &codec.networkid_data})
        *table = nb::dict();
    return 0;
}

PyType_Slot g_codec_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(codec_traverse)},
                               {Py_tp_clear, reinterpret_cast<void*>(codec_clear)},
                               {0, nullptr}};

// Holds the codec's tables for one operation. The GIL can change hands inside
// one (a collection run by an allocation may call Python code), so the order
// threads and the receive thread need a lock of their own; it is waited on
// without the GIL, which its holder may need to finish.
class TablesHold {
public:
    explicit TablesHold(OrderCodec& codec) : codec_(codec), inner_(codec.tables_held.by_this_thread()) {
        if (inner_) return;
        if (!codec.tables.try_lock()) {
            const korvane::bind::GilRelease released;
            codec.tables.lock();
        }
        codec.tables_held.taken();
    }
    ~TablesHold() {
        if (inner_) return;
        codec_.tables_held.left();
        codec_.tables.unlock();
    }
    TablesHold(const TablesHold&) = delete;
    TablesHold& operator=(const TablesHold&) = delete;

private:
    OrderCodec& codec_;
    const bool inner_;  // inside an operation of this thread, which holds the tables
};

// threading.Lock's own acquire and release, taken from its type once (the
// type cannot change): a lock of that type is called through them without a
// look-up by name; any other object stored as `_lock` is called by name.
struct LockMethods {
    PyTypeObject* type = nullptr;
    PyObject* acquire = nullptr;
    PyObject* release = nullptr;
};
LockMethods g_lock_methods;  // kept for the life of the process

void find_lock_methods() {
    nb::object lock = nb::module_::import_("threading").attr("Lock")();
    nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(lock.ptr()));
    g_lock_methods.type = reinterpret_cast<PyTypeObject*>(nb::borrow(type).release().ptr());
    g_lock_methods.acquire = nb::getattr(type, "acquire").release().ptr();
    g_lock_methods.release = nb::getattr(type, "release").release().ptr();
}

// Holds the codec's `_lock` (a threading.Lock, which waits without the GIL).
class CodecLock {
public:
    explicit CodecLock(OrderCodec& codec) : codec_(codec), inner_(codec.lock_held.by_this_thread()) {
        if (inner_) return;
        lock_ = codec.lock;
        static const Name acquire("acquire");
        PyObject* result = call(g_lock_methods.acquire, acquire);
        if (!result) raise_current();
        Py_DECREF(result);
        codec.lock_held.taken();
    }
    ~CodecLock() {
        if (inner_) return;
        codec_.lock_held.left();
        static const Name release("release");
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* result = call(g_lock_methods.release, release);
        if (result) Py_DECREF(result);
        else PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    CodecLock(const CodecLock&) = delete;
    CodecLock& operator=(const CodecLock&) = delete;

private:
    // The lock waits without the GIL: through run_or_park.
    PyObject* call(PyObject* method, const Name& name) const {
        PyObject* lock = lock_.ptr();
        return korvane::bind::run_or_park([&] {
            if (Py_TYPE(lock) == g_lock_methods.type) return PyObject_Vectorcall(method, &lock, 1, nullptr);
            return PyObject_CallMethodNoArgs(lock, name.get());
        });
    }

    OrderCodec& codec_;
    const bool inner_;  // inside an operation of this thread, which holds the lock
    nb::object lock_;
};

// The next sequence number; the caller holds the lock.
nb::object next_seq(OrderCodec& codec) {
    ++codec.serial;
    // A prefix that is not text would go on the wire in its printed form.
    const auto prefix = text_view(codec.beginseq);
    if (!prefix) throw nb::type_error("the sequence prefix _beginseq is not a text");
    if (!PyUnicode_IS_COMPACT_ASCII(codec.beginseq.ptr())) return str_of(codec::sequence_number(*prefix, codec.serial));
    // The usual ASCII prefix: the number written straight into its str.
    const codec::SerialDigits digits(codec.serial);
    nb::object seq = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(prefix->size() + digits.text().size()), 127));
    if (!seq.is_valid()) raise_current();
    char* out = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(seq.ptr()));
    std::copy(digits.text().begin(), digits.text().end(), std::copy(prefix->begin(), prefix->end(), out));
    return seq;
}

nb::object getseq(OrderCodec& codec) {
    const CodecLock hold(codec);
    return next_seq(codec);
}

// The frame builder this module imported, as it was when imported: while
// the module's ServiceSpec is still that class with that `msg`, the frame is
// built here directly; any replacement is called as usual.
struct FrameBuilder {
    PyObject* spec = nullptr;  // the ServiceSpec class
    PyObject* msg = nullptr;   // its own `msg` entry
    // What was found the last time the class was looked at: its version and
    // its order function code (kept), valid while the version stays.
    unsigned int version = 0;
    PyObject* function = nullptr;
};
FrameBuilder g_frame_builder;

const Name kMsg("msg"), kOrderFunction("HOMEDESK_ORDER");

bool builder_unchanged(nb::handle spec) {
    if (spec.ptr() != g_frame_builder.spec || !PyType_Check(spec.ptr())) return false;
    PyObject* own = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(spec.ptr())->tp_dict, kMsg.get());
    return own == g_frame_builder.msg;
}

// The interpreter's version of a class's attributes: it changes whenever an
// attribute of the class or of a base is set or deleted. 0 when it has none.
unsigned int attributes_version(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return type->tp_version_tag;
#else
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// The order function code while the imported ServiceSpec builds frames and
// nothing of it changed since it was last looked at; null otherwise. The
// class is a plain class of `type`, so its attributes are what its version says.
PyObject* known_function(nb::handle spec) {
    if (spec.ptr() != g_frame_builder.spec || Py_TYPE(spec.ptr()) != &PyType_Type) return nullptr;
    const unsigned int version = attributes_version(reinterpret_cast<PyTypeObject*>(spec.ptr()));
    return version != 0 && version == g_frame_builder.version ? g_frame_builder.function : nullptr;
}

// Notes the function code found on the imported ServiceSpec at its present version.
void remember_function(nb::handle spec, nb::handle function) {
    if (spec.ptr() != g_frame_builder.spec || Py_TYPE(spec.ptr()) != &PyType_Type) return;
    auto* type = reinterpret_cast<PyTypeObject*>(spec.ptr());
#if PY_VERSION_HEX >= 0x030C0000
    PyUnstable_Type_AssignVersionTag(type);
#endif
    Py_XSETREF(g_frame_builder.function, Py_NewRef(function.ptr()));  // kept for the life of the process
    g_frame_builder.version = attributes_version(type);
}

// The frame and its logged form, each written once straight into its Python object.
std::pair<nb::object, nb::object> framed(std::string_view function, std::string_view seq,
                                         const MessageTexts& message) {
    const codec::OrderFrame frame(function, seq, message.views());
    nb::object bytes = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(frame.frame_size())));
    if (!bytes.is_valid()) raise_current();
    frame.write_frame(PyBytes_AS_STRING(bytes.ptr()));
    if (!frame.plain()) return {bytes, str_of(frame.logged())};
    nb::object logged = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(frame.plain_logged_size()), 127));
    if (!logged.is_valid()) raise_current();
    frame.write_logged(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(logged.ptr())));
    return {bytes, logged};
}

std::pair<nb::object, nb::object> service_message(nb::handle seq, MessageTexts& message) {
    nb::object spec = module_name(kServiceSpecName);
    if (PyObject* function = known_function(spec))
        return framed(korvane::bind::utf8_view(function), *text_view(seq), message);
    nb::object function = get_attr(spec, kOrderFunction);
    if (builder_unchanged(spec) && PyUnicode_Check(function.ptr())) {
        auto frame = framed(*text_view(function), *text_view(seq), message);
        // Any other text could be given by a descriptor, anew on each look-up.
        if (PyUnicode_CheckExact(function.ptr())) remember_function(spec, function);
        return frame;
    }
    // A replaced builder is Python code: the message's values are kept while it runs.
    message.keep();
    const std::string body = codec::order_body(message.views());
    nb::object seq_bytes = nb::steal(PyUnicode_AsUTF8String(seq.ptr()));
    if (!seq_bytes.is_valid()) raise_current();
    nb::object result = get_attr(spec, kMsg)(function, seq_bytes, nb::bytes(body.data(), body.size()));
    nb::object items = nb::steal(PySequence_Tuple(result.ptr()));
    if (!items.is_valid()) raise_current();
    if (PyTuple_GET_SIZE(items.ptr()) != 2)
        throw nb::value_error("ServiceSpec.msg must give exactly two values: the frame and its logged form");
    return {nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1))};
}

// Where each field of a new order's record comes from, when made in one pass:
// a value of this order (a message field or one of kOrderValues), or one that
// is the same for every order (a starting value or a constant).
enum OrderValue : std::uint8_t { kSeqValue = codec::kMessageFieldCount, kTimeOfDay, kStamp, kTradeDate, kZero,
                                 kOrderValueCount, kSameForAll = kOrderValueCount };

constexpr auto kNewOrderSourcesByField = [] {
    std::array<std::uint8_t, codec::kOrderReplyFields.size()> sources{};
    sources.fill(kSameForAll);
    for (const auto& copies : {std::span<const Copy>(kNewOrderFromMessage), std::span<const Copy>(kNewOrderSources),
                               std::span<const Copy>(kNewOrderLogin)})
        for (const Copy& copy : copies) sources[copy.target] = static_cast<std::uint8_t>(copy.source);
    sources[order_index("seq")] = kSeqValue;
    sources[order_index("ordertime")] = kTimeOfDay;
    sources[order_index("mdate")] = kStamp;
    sources[order_index("tradedate")] = kTradeDate;
    for (std::size_t field : {order_index("matchqty"), order_index("nomatchqty"), order_index("delqty")})
        sources[field] = kZero;
    return sources;
}();

// The values a new order's record shares with every other: the starting
// values, and the constants of a sent order (kept for the life of the process).
const std::array<PyObject*, codec::kOrderReplyFields.size()>& same_for_all_orders() {
    static auto& made = *new std::array<PyObject*, codec::kOrderReplyFields.size()>{};
    if (!made[0]) {
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = g_layouts.order->defaults[i];
        made[order_index("statuscode")] = constant_text(codec::kStart).ptr();
        made[order_index("orderstatus")] = constant_text(codec::kOrdering).ptr();
        made[order_index("rawstatus")] = constant_text(codec::kSentMark).ptr();
    }
    return made;
}

// A new order's native record, its values not given yet, while DOrderReply is
// the module's own type; invalid otherwise.
nb::object allocate_new_order() {
    native::Layout& layout = *g_layouts.order;
    if (!native::is_untouched(layout, module_name(kOrderReplyName))) return nb::object();
    native::Record* record = native::allocate_values(layout);
    if (!record) raise_current();
    return nb::steal(reinterpret_cast<PyObject*>(record));
}

// True when `object` is the module's own message record and its execution
// type is a new order's: its record is then made before the message is read.
bool new_order_message(nb::handle object) {
    const Message message = message_of(object);
    if (!message.record()) return false;
    PyObject* exectype = native::cache_of(message.record())[message_index("exectype")];
    return exectype && equals_text(exectype, codec::kNewOrder);
}

// Gives a new order's native record every value in one pass, each once.
void fill_new_order(nb::handle made, const MessageTexts& message, nb::handle seq, const ClockTexts& clock) {
    const auto& same = same_for_all_orders();
    const nb::object zero = int_object(0);
    std::array<PyObject*, kOrderValueCount> given;
    for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) given[i] = message[i].ptr();
    given[kSeqValue] = seq.ptr();
    given[kTimeOfDay] = clock.time_of_day.ptr();
    given[kStamp] = clock.stamp.ptr();
    given[kTradeDate] = clock.trade_date.ptr();
    given[kZero] = zero.ptr();
    native::Record* record = native::as_record(made.ptr());
    PyObject** values = native::cache_of(record);
    for (std::size_t i = 0; i < kNewOrderSourcesByField.size(); ++i) {
        const std::uint8_t source = kNewOrderSourcesByField[i];
        values[i] = Py_NewRef(source == kSameForAll ? same[i] : given[source]);
    }
    // A message field may hold any object, which could lead back to the record.
    for (std::size_t i = 0; i < kNewOrderSourcesByField.size(); ++i)
        if (kNewOrderSourcesByField[i] < codec::kMessageFieldCount) native::detail::track_if_needed(record, values[i]);
}

// Tracks a new order in `made` when that is a native record made for it;
// otherwise makes its record as the module's DOrderReply says.
void track_new_order(OrderCodec& codec, MessageTexts& message, nb::handle seq, nb::handle made) {
    if (made.is_valid()) {
        fill_new_order(made, message, seq, g_clock.now());
        return store(codec.seq_data, seq, made);
    }
    // A replaced record type is Python code.
    message.keep();
    nb::object object = new_order_record();
    const Order record = order_of(object);
    const ClockTexts& clock = g_clock.now();
    record.set(order_index("seq"), seq);
    record.set(order_index("ordertime"), clock.time_of_day);
    record.set(order_index("mdate"), clock.stamp);
    copy_fields(record, message, kNewOrderFromMessage);
    nb::object zero = int_object(0);
    for (std::size_t field : {order_index("matchqty"), order_index("nomatchqty"), order_index("delqty")})
        record.set(field, zero);
    record.set_constant(order_index("statuscode"), codec::kStart);
    record.set_constant(order_index("orderstatus"), codec::kOrdering);
    copy_fields(record, message, kNewOrderSources);
    record.set(order_index("tradedate"), clock.trade_date);
    copy_fields(record, message, kNewOrderLogin);
    record.set_constant(order_index("rawstatus"), codec::kSentMark);
    store(codec.seq_data, seq, object);
}

void track_change(OrderCodec& codec, const codec::PendingChange& change, nb::handle object,
                  const MessageTexts& message, nb::handle seq) {
    const Order record = order_of(object);
    if (change.resets_marks) record.set_constant(order_index("rawstatus"), codec::kSentMark);
    if (change.reprices) copy_fields(record, message, kRepricedFromMessage);
    record.set_constant(order_index("statuscode"), change.statuscode);
    record.set_constant(order_index("orderstatus"), change.orderstatus);
    record.set(order_index("note"), message[message_index("note")]);
    store(codec.new_seq_data, seq, object);
}

// Numbers the message, builds its frame and only then tracks the order, so a
// message that can't be framed leaves no order behind; every call uses up one
// serial number.
korvane::bind::SentOrder sent_message(OrderCodec& codec, nb::handle obj) {
    const CodecLock hold(codec);
    const TablesHold tables(codec);
    nb::object seq = next_seq(codec);
    // Made before the message is read: making a record may start a
    // collection, and with it Python code, which must find no value lent.
    const nb::object made = new_order_message(obj) ? allocate_new_order() : nb::object();
    MessageTexts message(obj);
    const auto exectype = text_view(message[message_index("exectype")]);
    const codec::SendKind kind = exectype ? codec::send_kind_of(*exectype) : codec::SendKind::Other;
    const codec::PendingChange* change = codec::pending_change(kind);
    nb::object record;
    if (change) {
        // Looking the order up may compare keys, which may be Python code.
        message.keep();
        nb::handle orderno = message[message_index("orderno")];
        record = lookup(codec.orderno_data, orderno);
        if (!record.is_valid()) {
            PyErr_SetObject(PyExc_KeyError, orderno.ptr());
            raise_current();
        }
    }
    auto [frame, oridata] = service_message(seq, message);
    if (kind == codec::SendKind::New) track_new_order(codec, message, seq, made);
    else if (change) track_change(codec, *change, record, message, seq);
    return {std::move(seq), std::move(frame), std::move(oridata)};
}

nb::object order_send(OrderCodec& codec, nb::handle obj) {
    korvane::bind::SentOrder sent = sent_message(codec, obj);
    return nb::make_tuple(sent.seq, sent.frame, sent.logged);
}

constexpr std::size_t kReplyFactFields[] = {reply_index("exectype"), reply_index("ordercondition"),
                                            reply_index("befsqty"), reply_index("leavesqty")};

codec::ReplyFacts reply_facts(const Reply& reply) {
    return read_values(reply, kReplyFactFields, [](const auto& value) {
        codec::ReplyFacts facts;
        facts.exec = exec_type_in(value(reply_index("exectype")));
        facts.condition = condition_in(value(reply_index("ordercondition")));
        read_quantity(value(reply_index("befsqty")), facts.befsqty);
        read_quantity(value(reply_index("leavesqty")), facts.leavesqty);
        return facts;
    });
}

void file_untracked(OrderCodec& codec, nb::handle record, nb::handle seq, nb::handle networkid, nb::handle orderno) {
    nb::object seq_key = stripped(seq);
    if (!is_empty_text(seq_key)) store(codec.seq_data, seq_key, record);
    if (!is_empty_text(networkid)) store(codec.networkid_data, networkid, record);
    store(codec.orderno_data, orderno, record);
}

nb::object parse_reply(OrderCodec& codec, nb::handle obj, nb::handle seq) {
    const Reply reply = reply_of(obj);
    const TablesHold tables(codec);
    nb::object oriseq = reply[reply_index("oriseq")];
    nb::object orderno = reply[reply_index("orderno")];
    nb::object orinetworkid = reply[reply_index("orinetworkid")];
    nb::object object;
    if (!equals_text(oriseq, "")) object = lookup(codec.seq_data, oriseq);
    if (!object.is_valid()) object = lookup(codec.orderno_data, orderno);
    const codec::ReplyFacts facts = reply_facts(reply);
    nb::object status_text = reply[reply_index("orderstatus")];
    nb::object status_code = reply[reply_index("statuscode")];
    if (object.is_valid()) {
        const Order record = order_of(object);
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_reply(state, facts);
        write_order(record, state, outcome, status_text, status_code);
        if (facts.exec == codec::ExecType::New) {
            if (!equals_text(orinetworkid, "")) store(codec.networkid_data, orinetworkid, object);
            store(codec.orderno_data, orderno, object);
        }
    } else {
        object = new_order_record();
        const Order record = order_of(object);
        copy_fields(record, reply, kUntrackedFromReply);
        record.set(order_index("seq"), seq);
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_untracked_reply(state, facts);
        write_order(record, state, outcome, status_text, status_code);
        file_untracked(codec, object, seq, orinetworkid, orderno);
    }
    const Order record = order_of(object);
    copy_fields(record, reply, kFromReplyFirst);
    record.set(order_index("opencloseflag"), stripped(reply[reply_index("opencloseflag")]));
    copy_fields(record, reply, kFromReplyRest);
    record.set(order_index("mdate"), stamp_now());
    return object;
}

constexpr std::size_t kFillFactFields[] = {fill_index("exectype"), fill_index("matchqty"), fill_index("leavesqty"),
                                           fill_index("cumqty")};

codec::FillFacts fill_facts(const Fill& fill) {
    return read_values(fill, kFillFactFields, [](const auto& value) {
        codec::FillFacts facts;
        facts.exec = exec_type_in(value(fill_index("exectype")));
        read_quantity(value(fill_index("matchqty")), facts.matchqty);
        read_quantity(value(fill_index("leavesqty")), facts.leavesqty);
        read_quantity(value(fill_index("cumqty")), facts.cumqty);
        return facts;
    });
}

// Where each field of a fill record comes from: a field of the fill (its
// position), the time, or the field's starting value.
constexpr int kStartingValue = -1, kTheTime = -2;
constexpr auto kMatchSources = [] {
    std::array<int, codec::kMatchReplyFields.size()> sources{};
    sources.fill(kStartingValue);
    for (const Copy& copy : kMatchFromFill) sources[copy.target] = static_cast<int>(copy.source);
    sources[match_index("mdate")] = kTheTime;
    return sources;
}();

// The fill record made from a native fill, each value given once; invalid
// when the fill lacks a value (a deleted field raises as the attribute does).
nb::object native_match_record(native::Record* fill, native::Layout& layout, nb::handle stamp) {
    // Made before the fill is read: making it may start a collection, and
    // with it Python code that deletes a field of the fill.
    native::Record* record = native::allocate_values(layout);
    if (!record) raise_current();
    nb::object made = nb::steal(reinterpret_cast<PyObject*>(record));
    PyObject** given = native::cache_of(fill);
    for (const Copy& copy : kMatchFromFill)
        if (!given[copy.source]) return nb::object();
    PyObject** values = native::cache_of(record);
    for (std::size_t i = 0; i < kMatchSources.size(); ++i) {
        const int source = kMatchSources[i];
        values[i] = Py_NewRef(source >= 0 ? given[source] : source == kTheTime ? stamp.ptr() : layout.defaults[i]);
    }
    // An untracked fill holds only texts, numbers and flags, and so do the
    // time and the starting values: nothing to look at one by one.
    if (fill->tracked)
        for (std::size_t i = 0; i < kMatchSources.size(); ++i) native::detail::track_if_needed(record, values[i]);
    return made;
}

// The fill record made natively from a native fill while DMatchReply is the
// module's own type; invalid otherwise.
nb::object native_match(const Fill& fill, nb::handle stamp) {
    if (!fill.record() || !native::is_untouched(*g_layouts.match, module_name(kMatchReplyName))) return nb::object();
    return native_match_record(fill.record(), *g_layouts.match, stamp);
}

nb::object match_record(const Fill& fill, nb::handle stamp) {
    if (nb::object made = native_match(fill, stamp); made.is_valid()) return made;
    nb::object object = new_match_record();
    const Match match = match_of(object);
    copy_fields(match, fill, kMatchFromFill);
    match.set(match_index("mdate"), stamp);
    return object;
}

// An execution id of blanks only identifies no fill.
bool is_blank(nb::handle value) { return PyUnicode_Check(value.ptr()) && is_empty_text(stripped(value)); }

bool is_true(nb::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) raise_current();
    return truth != 0;
}

// A fill filed in the fills table before it is applied, taken out again if
// applying it fails: a fill counts as seen only once applied.
class FiledFill {
public:
    FiledFill(nb::dict table, nb::handle execid, nb::handle match) : table_(table), execid_(execid), match_(match) {}
    ~FiledFill() {
        if (!match_.is_valid()) return;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* filed = PyDict_GetItemWithError(table_.ptr(), execid_.ptr());
        if (filed == match_.ptr() && PyDict_DelItem(table_.ptr(), execid_.ptr()) != 0) PyErr_Clear();
        if (!filed) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    void applied() { match_ = nb::handle(); }
    FiledFill(const FiledFill&) = delete;
    FiledFill& operator=(const FiledFill&) = delete;

private:
    nb::dict table_;
    nb::handle execid_, match_;
};

nb::object parse_match(OrderCodec& codec, nb::handle obj, nb::handle seq) {
    const Fill fill = fill_of(obj);
    const TablesHold tables(codec);
    nb::object execid = fill[fill_index("execid")];
    const bool identified = !is_blank(execid);
    // One time for the fill record and the order's.
    const nb::object stamp = nb::borrow(stamp_now());
    // A native fill record is made first and filed in the same probe that
    // looks for the execution id; any other is made only for a new fill.
    nb::object match = identified ? native_match(fill, stamp) : nb::object();
    std::optional<FiledFill> filed;
    if (match.is_valid()) {
        PyObject* seen = PyDict_SetDefault(codec.match_data.ptr(), execid.ptr(), match.ptr());
        if (!seen) raise_current();
        if (seen == match.ptr()) filed.emplace(codec.match_data, execid, match);
        else if (is_true(nb::borrow(seen))) return nb::none();
    } else {
        if (identified) {
            nb::object seen = lookup(codec.match_data, execid);
            if (seen.is_valid() && is_true(seen)) return nb::none();
        }
        match = match_record(fill, stamp);
    }
    // Stored orders are filed under stripped sequence numbers; look them up the same way.
    nb::object seq_key = stripped(seq);
    nb::object orderno = fill[fill_index("orderno")];
    nb::object object;
    if (!is_empty_text(seq_key)) object = lookup(codec.seq_data, seq_key);
    if (!object.is_valid()) object = lookup(codec.orderno_data, orderno);
    const codec::FillFacts facts = fill_facts(fill);
    if (object.is_valid()) {
        const Order record = order_of(object);
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_fill(state, facts);
        record.set(order_index("orderno"), orderno);
        record.set(order_index("tradedate"), fill[fill_index("tradedate")]);
        const int has_seq = PyObject_IsTrue(record[order_index("seq")].ptr());
        if (has_seq < 0) raise_current();
        if (!has_seq) record.set(order_index("seq"), seq);
        record.set(order_index("mdate"), stamp);
        record.set(order_index("networkid"), fill[fill_index("networkid")]);
        write_order(record, state, outcome);
    } else {
        object = new_order_record();
        const Order record = order_of(object);
        copy_fields(record, fill, kUntrackedFromFill);
        record.set(order_index("seq"), seq);
        record.set(order_index("mdate"), stamp);
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_untracked_fill(state, facts);
        write_order(record, state, outcome);
        file_untracked(codec, object, seq, fill[fill_index("networkid")], orderno);
    }
    if (filed) filed->applied();
    else store(codec.match_data, execid, match);
    return nb::make_tuple(object, match);
}

nb::object parse_error(OrderCodec& codec, nb::handle returncode, nb::handle message, nb::handle seq) {
    const TablesHold tables(codec);
    if (equals_text(seq, "")) return nb::none();
    nb::object object = lookup(codec.seq_data, seq);
    if (!object.is_valid()) object = lookup(codec.new_seq_data, seq);
    if (!object.is_valid()) return nb::none();
    const std::string status = std::string(codec::kGatewayErrorPrefix) + korvane::bind::text_of(returncode) + " " +
                               korvane::bind::text_of(message);
    const Order record = order_of(object);
    record.set(order_index("orderstatus"), status);
    record.set_constant(order_index("statuscode"), codec::kGatewayErrorCode);
    record.set(order_index("mdate"), stamp_now());
    return object;
}

nb::bytes convert_to_bytes(nb::handle, nb::handle obj) { return body_of(MessageTexts(obj)); }

nb::object convert_to_str(nb::handle, nb::handle obj) {
    return str_of(codec::signing_text(MessageTexts(obj).views()));
}

// ---- Direct calls ------------------------------------------------------------------

// The exception in flight as the Python error the codec's operations raise.
void raise_caught() {
    try {
        throw;
    } catch (const codec::QuantityError& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        korvane::bind::raise_caught_exception();
    }
}

// The operations called for every order, reply and fill, called the usual way
// (the codec and every argument by position), go straight to the codec; any
// other call takes nanobind's way, with its argument checks and messages.
PyTypeObject* g_codec_type = nullptr;

template <auto operation, std::size_t arguments>
PyObject* direct_call(PyObject* usual, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    if (keywords || given != arguments + 1 || Py_TYPE(args[0]) != g_codec_type || !nb::inst_ready(args[0]))
        return PyObject_Vectorcall(usual, args, static_cast<std::size_t>(given), keywords);
    try {
        OrderCodec& codec = *nb::inst_ptr<OrderCodec>(args[0]);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return operation(codec, nb::handle(args[I + 1])...).release().ptr();
        }(std::make_index_sequence<arguments>());
    } catch (...) {
        raise_caught();
    }
    return nullptr;
}

// order_send for the order session (support/codec_calls.hpp): the usual
// call's steps and errors, its three values given without a tuple.
int send_directly(PyObject* codec, PyObject* message, PyObject** sent) {
    if (Py_TYPE(codec) != g_codec_type || !nb::inst_ready(codec)) {
        PyErr_SetString(PyExc_TypeError, "not an initialized OrderCodec");
        return -1;
    }
    try {
        korvane::bind::SentOrder made = sent_message(*nb::inst_ptr<OrderCodec>(codec), message);
        sent[0] = made.seq.release().ptr();
        sent[1] = made.frame.release().ptr();
        sent[2] = made.logged.release().ptr();
        return 0;
    } catch (...) {
        raise_caught();
    }
    return -1;
}

korvane::bind::CodecCalls g_codec_calls{nullptr, nullptr, send_directly};

// Publishes send_directly on the class, with the order_send it stands for.
void publish_calls(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* own = PyDict_GetItemString(type->tp_dict, "order_send");
    if (!own) throw std::runtime_error("OrderCodec has no order_send of its own");
    g_codec_calls.type = type;
    g_codec_calls.order_send = Py_NewRef(own);
    nb::setattr(cls, "__korvane_calls__", nb::capsule(&g_codec_calls, korvane::bind::kCodecCallsCapsule));
}

PyMethodDef kDirectCalls[] = {
    {"order_send", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct_call<order_send, 1>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"parse_reply", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct_call<parse_reply, 2>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"parse_match", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct_call<parse_match, 2>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
};

// The method objects of the class call the direct ones; each keeps nanobind's
// function for the other calls (both kept for the life of the process).
void call_directly(nb::handle cls) {
    g_codec_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    for (PyMethodDef& def : kDirectCalls) {
        nb::object method = nb::getattr(cls, def.ml_name);
        nb::object direct = nb::steal(PyCFunction_New(&def, korvane::bind::called_function(method).ptr()));
        if (!direct.is_valid()) throw nb::python_error();
        korvane::bind::call_through(method, direct);
    }
}

// ---- The message records' definitions ------------------------------------------

std::vector<native::FieldDef> message_defs() {
    std::vector<native::FieldDef> defs;
    for (const codec::MessageField& field : codec::kMessageFields) {
        if (field.numeric_default) defs.push_back({field.name.data(), native::Type::Int, 0LL});
        else defs.push_back({field.name.data(), native::Type::Text, field.text_default.data()});
    }
    return defs;
}

native::Type type_of(codec::Conversion conversion) {
    switch (conversion) {
        case codec::Conversion::Float: return native::Type::Float;
        case codec::Conversion::Number: return native::Type::Int;
        default: return native::Type::Text;
    }
}

template <class Fields>
std::vector<native::FieldDef> reply_defs(const Fields& fields) {
    std::vector<native::FieldDef> defs;
    for (const codec::ReplyField& field : fields) defs.push_back({field.name.data(), type_of(field.conversion)});
    return defs;
}

// Makes a record type declared inside OrderCodec, as `OrderCodec.<name>`.
native::Layout* nested_record(nb::module_& m, nb::handle owner, const native::RecordDef& def) {
    nb::object type = native::make_type(m, def);
    nb::delattr(m, def.name);
    type.attr("__qualname__") = std::string("OrderCodec.") + def.name;
    owner.attr(def.name) = type;
    return &native::layout_of(type);
}

}  // namespace

NB_MODULE(ordercodec, m) {
    g_module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    korvane::bind::import_public(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.trade.homerecs");
    g_layouts.order = &native::layout_of(m.attr("DOrderReply"));
    g_layouts.match = &native::layout_of(m.attr("DMatchReply"));
    nb::object spec = m.attr("ServiceSpec");
    g_frame_builder.spec = spec.ptr();
    g_frame_builder.msg = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(spec.ptr())->tp_dict, kMsg.get());
    if (!g_frame_builder.msg) throw nb::python_error();
    Py_INCREF(g_frame_builder.spec);  // both kept for the life of the process
    Py_INCREF(g_frame_builder.msg);

    find_lock_methods();

    nb::register_exception_translator([](const std::exception_ptr& error, void*) {
        try {
            std::rethrow_exception(error);
        } catch (const codec::QuantityError& quantity) {
            PyErr_SetString(PyExc_TypeError, quantity.what());
        }
    });

    nb::class_<OrderCodec> cls(m, "OrderCodec", nb::type_slots(g_codec_slots));
    for (const codec::Constant& constant : codec::kConstants)
        cls.attr(constant.name.data()) = str_of(constant.value);

    const auto message_fields = message_defs();
    const auto reply_fields = reply_defs(codec::kReplyFields);
    const auto fill_fields = reply_defs(codec::kFillFields);
    g_layouts.message = nested_record(m, cls, {"Send200", message_fields});
    g_layouts.reply =
        nested_record(m, cls, {"Response300", reply_fields, "回報資料", &reply_from_list, nullptr, "data: List[str]"});
    g_layouts.fill =
        nested_record(m, cls, {"Response301", fill_fields, "成回", &fill_from_list, nullptr, "data: List[str]"});
    g_layouts.reply->type->tp_vectorcall = reply_call;
    g_layouts.fill->type->tp_vectorcall = fill_call;

    cls.def("__init__", [](OrderCodec* self) {
        new (self) OrderCodec();
        self->lock = nb::module_::import_("threading").attr("Lock")();
        self->beginseq = str_of("");
    });
    cls.def("order_send", &order_send, nb::arg("obj"));
    cls.def("parse_reply", &parse_reply, nb::arg("obj"), nb::arg("seq"));
    cls.def("parse_match", &parse_match, nb::arg("obj"), nb::arg("seq"));
    cls.def("parse_error", &parse_error, nb::arg("returncode"), nb::arg("message"), nb::arg("seq"));
    // Neither reads the codec: the order session calls convert_to_str with itself as `self`.
    cls.def("convert_to_bytes", &convert_to_bytes, nb::arg("obj"));
    // A plain function that binds like a method: through the class any object,
    // None included, may stand as `self`.
    nb::object signing = nb::cpp_function(&convert_to_str, nb::arg("self").none(), nb::arg("obj"),
                                          nb::name("convert_to_str"));
    cls.attr("convert_to_str") = nb::steal(PyInstanceMethod_New(signing.ptr()));
    cls.def("getseq", &getseq);

    cls.def_rw("_SeqData", &OrderCodec::seq_data);
    cls.def_rw("_NewSeqData", &OrderCodec::new_seq_data);
    cls.def_rw("_ordernoData", &OrderCodec::orderno_data);
    cls.def_rw("_matchData", &OrderCodec::match_data);
    cls.def_rw("_NetWorkidData", &OrderCodec::networkid_data);
    cls.def_rw("_order_current_serial", &OrderCodec::serial);
    cls.def_rw("_lock", &OrderCodec::lock);
    cls.def_rw("_beginseq", &OrderCodec::beginseq);
    korvane::bind::finish_module(m);
    call_directly(cls);
    publish_calls(cls);
}
