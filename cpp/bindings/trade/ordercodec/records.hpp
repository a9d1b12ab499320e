#pragma once
// The five records the codec reads and writes, by position: a native record's
// own values, or the attributes of the same names on any other object; and
// the names of the module's namespace the codec reads.
#include <array>
#include <cstddef>
#include <string_view>

#include <nanobind/nanobind.h>

#include "codec/field_index.hpp"
#include "codec/order_message.hpp"
#include "codec/order_records.hpp"
#include "codec/reply_fields.hpp"
#include "records/native_record.hpp"
#include "runtime/namespace_names.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "trade/record_fields.hpp"

namespace korvane::bind::trade::ordercodec {

inline PyObject* g_module_dict = nullptr;  // this module's namespace, kept for the process

// A name of this module's namespace, read when used as Python reads a global.
struct ModuleName {
    Name name;
    korvane::bind::NamespaceName found;
};

inline nb::object module_name(ModuleName& global) {
    PyObject* found = global.found.find(g_module_dict, global.name.get());
    if (!found) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", global.name.get());
        raise_current();
    }
    return nb::borrow(found);
}

inline ModuleName kOrderReplyName{Name("DOrderReply")}, kMatchReplyName{Name("DMatchReply")},
    kCommonName{Name("Common")}, kServiceSpecName{Name("ServiceSpec")};

// The native layouts of the five records the codec reads or writes.
struct Layouts {
    native::Layout* message = nullptr;  // OrderCodec.Send200
    native::Layout* reply = nullptr;    // OrderCodec.Response300
    native::Layout* fill = nullptr;     // OrderCodec.Response301
    native::Layout* order = nullptr;    // DOrderReply
    native::Layout* match = nullptr;    // DMatchReply
};
inline Layouts g_layouts;

// One record's fields by position: a native record's own values, or the
// attributes of the same names on any other object.
template <std::size_t N>
class Fields {
public:
    Fields(nb::handle object, const native::Layout* layout, const std::array<Name, N>& names)
        : object_(object),
          names_(names),
          record_(layout && Py_TYPE(object.ptr()) == layout->type ? native::as_record(object.ptr()) : nullptr) {}

    // Both inlined: a native record's value is a few instructions, fewer
    // than the call that would reach them.
    [[gnu::always_inline]] Held operator[](std::size_t index) const {
        if (record_) {
            if (PyObject* value = native::cache_of(record_)[index]) return Held::borrowed(value);
        }
        return get_attr(object_, names_[index]);
    }

    [[gnu::always_inline]] void set(std::size_t index, nb::handle value) const {
        if (!record_) return set_attr(object_, names_[index], value);
        korvane::bind::trade::set_slot(record_, index, value);
    }
    // A value known to hold no other object (a shared number, a text the codec
    // made): written without looking at its type.
    [[gnu::always_inline]] void set_plain(std::size_t index, nb::handle value) const {
        if (!record_) return set_attr(object_, names_[index], value);
        korvane::bind::trade::set_plain_slot(record_, index, value);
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

inline const auto kMessageNames = names_of(codec::kMessageFields);
inline const auto kReplyNames = names_of(codec::kReplyFields);
inline const auto kFillNames = names_of(codec::kFillFields);
inline const auto kOrderNames = names_of(codec::kOrderReplyFields);
inline const auto kMatchNames = names_of(codec::kMatchReplyFields);

using Message = Fields<codec::kMessageFieldCount>;
using Reply = Fields<codec::kReplyFields.size()>;
using Fill = Fields<codec::kFillFields.size()>;
using Order = Fields<codec::kOrderReplyFields.size()>;
using Match = Fields<codec::kMatchReplyFields.size()>;

inline Message message_of(nb::handle object) { return {object, g_layouts.message, kMessageNames}; }
inline Reply reply_of(nb::handle object) { return {object, g_layouts.reply, kReplyNames}; }
inline Fill fill_of(nb::handle object) { return {object, g_layouts.fill, kFillNames}; }
inline Order order_of(nb::handle object) { return {object, g_layouts.order, kOrderNames}; }
inline Match match_of(nb::handle object) { return {object, g_layouts.match, kMatchNames}; }

// A new record of the module's `name`: the native one with its starting
// values, or whatever the name has been replaced by, called as usual.
inline korvane::bind::Owned new_record(ModuleName& name, native::Layout* layout) {
    nb::object type = module_name(name);
    if (!layout || !native::is_untouched(*layout, type)) {
        // The call may put the name back, leaving this reference the last: kept to the operation's end.
        native::ReleasedAtEnd::keep(type.ptr());
        return korvane::bind::call_or_park(type);
    }
    native::Record* record = native::allocate_values(*layout);
    if (!record) raise_current();
    PyObject** values = native::cache_of(record);
    // The starting values are plain texts and numbers: nothing for the collector yet.
    for (std::size_t i = 0; i < layout->defaults.size(); ++i) values[i] = Py_NewRef(layout->defaults[i]);
    return nb::steal(reinterpret_cast<PyObject*>(record));
}

inline korvane::bind::Owned new_order_record() { return new_record(kOrderReplyName, g_layouts.order); }
inline korvane::bind::Owned new_match_record() { return new_record(kMatchReplyName, g_layouts.match); }

inline consteval std::size_t message_index(std::string_view name) { return field_index(codec::kMessageFields, name); }
inline consteval std::size_t reply_index(std::string_view name) { return field_index(codec::kReplyFields, name); }
inline consteval std::size_t fill_index(std::string_view name) { return field_index(codec::kFillFields, name); }
inline consteval std::size_t order_index(std::string_view name) { return field_index(codec::kOrderReplyFields, name); }
inline consteval std::size_t match_index(std::string_view name) { return field_index(codec::kMatchReplyFields, name); }

}  // namespace korvane::bind::trade::ordercodec
