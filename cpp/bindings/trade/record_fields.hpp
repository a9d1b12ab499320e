#pragma once
// A record's fields by name, read and written by position when the record is
// of the native type expected, by attribute otherwise (a replaced type, a
// caller's own object): the order session reads requests and fills replies
// so without looking each field up on the type. A record the session makes
// itself is filled once, in place, before it gets its defaults. Here too the
// order message as the session builds it (MessageDraft), and the order's
// fields a change message set, put back if its frame never goes out
// (UnsentChange).
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/field_index.hpp"
#include "codec/order_message.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"
#include "runtime/owned.hpp"
#include "runtime/pyops.hpp"
#include "records/native_record.hpp"
#include "records/released_later.hpp"
#include "runtime/text.hpp"

namespace korvane::bind::trade {

// Writing one field of a native record by position, as the order codec and
// the order session do with the records they make themselves.

// A value that holds no other object (a text, number, flag or None). What
// the field held is released once the running operation is complete.
[[gnu::always_inline]] inline void set_plain_slot(native::Record* record, std::size_t index, nanobind::handle value) {
    PyObject*& slot = native::cache_of(record)[index];
    PyObject* const old = slot;
    slot = Py_NewRef(value.ptr());
    if (old) native::ReleasedAtEnd::replaced(old);
}

[[gnu::always_inline]] inline void set_slot(native::Record* record, std::size_t index, nanobind::handle value) {
    set_plain_slot(record, index, value);
    native::detail::track_if_needed(record, value.ptr());
}

namespace detail {

struct KnownIndex {
    const native::Layout* layout = nullptr;
    std::size_t index = 0;
};

// Finds `name` among the layout's fields and remembers it first in `known`.
[[gnu::noinline]] inline std::size_t find_field_index(KnownIndex (&known)[4], const native::Layout& layout,
                                                      PyObject* name, const char* field) {
    const std::vector<PyObject*>& names = layout.names;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) throw nanobind::attribute_error(field);
    const std::size_t index = static_cast<std::size_t>(found - names.begin());
    std::shift_right(std::begin(known), std::end(known), 1);
    known[0] = {&layout, index};
    return index;
}

}  // namespace detail

// The position of field `Field` in records of `layout`. Field names are
// interned, as interned<> names are: found by identity, and remembered for the few
// record types that have a field of that name (found inline, every order).
template <NameText Field>
[[gnu::always_inline]] inline std::size_t field_index(const native::Layout& layout) {
    static detail::KnownIndex known[4];  // used with the GIL held
    for (const detail::KnownIndex& entry : known)
        if (entry.layout == &layout) return entry.index;
    return detail::find_field_index(known, layout, interned<Field>().ptr(), Field.chars);
}

class RecordFields {
public:
    RecordFields(nanobind::handle object, const native::Layout* layout)
        : object_(object),
          record_(layout && Py_TYPE(object.ptr()) == layout->type ? native::as_record(object.ptr()) : nullptr) {}

    // A new record of `type`, as calling it without arguments gives once
    // `made()` is called. While `type` is the native type of `layout` as made,
    // the record starts empty: each field set is written once, and `made()`
    // gives the others their defaults. Any other type is called, its defaults
    // first, and each field set is assigned.
    static RecordFields fresh(nanobind::handle type, native::Layout& layout) {
        if (!native::is_untouched(layout, type)) return RecordFields(Given{call_or_park(type)}, &layout);
        native::Record* record = native::allocate_values(layout);
        if (!record) throw nanobind::python_error();
        return RecordFields(Given{nanobind::steal(reinterpret_cast<PyObject*>(record))}, &layout);
    }

    // The record, every field not set holding its default.
    Owned made() const {
        if (record_ && !native::detail::complete(record_)) throw nanobind::python_error();
        return owned_;
    }

    // Any other object's attributes are its own code (a property, __setattr__),
    // read and written through run_or_park.
    template <NameText Field>
    [[gnu::always_inline]] Owned get() const {
        if (record_) {
            // A deleted field raises as the attribute does.
            if (PyObject* value = native::cache_of(record_)[index<Field>()]) return Owned::steal(Py_NewRef(value));
        }
        PyObject* value = run_or_park([&] { return PyObject_GetAttr(object_.ptr(), interned<Field>().ptr()); });
        if (!value) throw nanobind::python_error();
        return Owned::steal(value);
    }

    template <NameText Field>
    [[gnu::always_inline]] void set(nanobind::handle value) const {
        if (record_) set_slot(record_, index<Field>(), value);
        else if (run_or_park([&] { return PyObject_SetAttr(object_.ptr(), interned<Field>().ptr(), value.ptr()); }) !=
                 0)
            throw nanobind::python_error();
    }

    // this.<field> = source.<field> for each field named.
    template <NameText... Fields>
    void copy(const RecordFields& source) const {
        (set<Fields>(source.get<Fields>()), ...);
    }

    nanobind::handle object() const { return object_; }

private:
    struct Given {
        Owned object;
    };
    RecordFields(Given given, const native::Layout* layout) : RecordFields(given.object, layout) {
        owned_ = std::move(given.object);
    }

    template <NameText Field>
    std::size_t index() const {
        return field_index<Field>(*record_->layout);
    }

    nanobind::handle object_;
    native::Record* record_;
    Owned owned_;  // a record made by fresh()
};

// ---------------------------------------------------------------- MessageDraft
// An order message as the session builds it. While OrderCodec.Send200 is the
// codec module's own native type, its values are gathered by position and a
// record is made only when something needs one (signing, a codec of another
// kind): the session's own codec takes the values as they are, so an
// unsigned order makes and frees no message record. Any other type is called
// at once and its fields assigned, as RecordFields does.
class MessageDraft {
public:
    static constexpr std::size_t kFieldCount = korvane::codec::kMessageFieldCount;

    // Whether records of `layout` can be gathered: the codec's own fields in
    // its order, a default for every field.
    static bool gatherable(const native::Layout& layout) {
        if (layout.names.size() != kFieldCount || layout.defaults.size() != kFieldCount) return false;
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            const std::string_view field = korvane::codec::kMessageFields[i].name;
            if (!layout.defaults[i] || !PyUnicode_Check(layout.names[i]) || utf8_view(layout.names[i]) != field)
                return false;
        }
        return true;
    }

    // `type()`, to be filled: gathered while `type` is the untouched native
    // type of `layout` and `gather` allows it, else made as RecordFields::fresh makes it.
    static MessageDraft fresh(nanobind::handle type, native::Layout& layout, bool gather) {
        if (gather && native::is_untouched(layout, type)) return MessageDraft(layout);
        return MessageDraft(RecordFields::fresh(type, layout));
    }
    // A message made already.
    static MessageDraft of(RecordFields made) { return MessageDraft(std::move(made)); }

    template <NameText Field>
    void set(nanobind::handle value) {
        if (!gathered()) return record_fields().set<Field>(value);
        constexpr std::size_t index = korvane::codec::field_index(korvane::codec::kMessageFields, Field.chars);
        held_[index] = nanobind::borrow(value);
        values_[index] = value.ptr();
    }
    template <NameText... Fields>
    void copy(const RecordFields& source) {
        (set<Fields>(source.get<Fields>()), ...);
    }

    bool gathered() const { return layout_ != nullptr; }
    // The gathered values in field order, each field not set holding its default.
    PyObject* const* values() const { return values_.data(); }

    // The message as a record, made now from the gathered values if need be;
    // every field not set holds its default. The draft holds it.
    nanobind::handle record() {
        if (gathered()) {
            native::Record* made = native::allocate_values(*layout_);
            if (!made) throw nanobind::python_error();
            nanobind::object object = nanobind::steal(reinterpret_cast<PyObject*>(made));
            for (std::size_t i = 0; i < kFieldCount; ++i) native::cache_of(made)[i] = Py_NewRef(values_[i]);
            for (std::size_t i = 0; i < kFieldCount; ++i) native::detail::track_if_needed(made, values_[i]);
            fields_.emplace(object, layout_);
            record_ = std::move(object);
            layout_ = nullptr;
            held_ = {};
        }
        if (!record_.is_valid()) record_ = fields_->made();
        return record_;
    }

private:
    explicit MessageDraft(native::Layout& layout) : layout_(&layout) {
        std::copy(layout.defaults.begin(), layout.defaults.end(), values_.begin());  // the layout keeps them
    }
    explicit MessageDraft(RecordFields fields) : fields_(std::move(fields)) {}

    RecordFields& record_fields() { return *fields_; }

    native::Layout* layout_ = nullptr;  // while gathered
    std::array<PyObject*, kFieldCount> values_{};
    std::array<Owned, kFieldCount> held_;  // the values set, referenced
    std::optional<RecordFields> fields_;   // once a record
    Owned record_;                         // once made
};

// ---------------------------------------------------------------- UnsentChange
// The codec marks the order a change message concerns (pending status, marks,
// a new price) when it numbers the message, before the frame is written. A
// frame that never went out must not leave that mark: the order's record,
// which the user holds and which later changes copy their values from, goes
// back to what it was, unless something else (a reply on the receive thread)
// changed it meanwhile. The record and the codec may be the program's own
// objects: every look-up and write is its code, called through run_or_park.
namespace nb = nanobind;

class UnsentChange {
public:
    // The order that `orderno` names in the codec's order table, before numbering.
    UnsentChange(nb::handle codec, nb::handle orderno) {
        record_ = call_method<"get">(attribute<"_ordernoData">(codec), orderno);
        if (!record_.is_none()) before_ = fields();
    }
    // The values kept may hold the last references to the old ones, whose
    // finalisers are the program's code.
    ~UnsentChange() {
        PyObject* held[2 * kCount + 1];
        std::size_t count = 0;
        for (Fields* kept : {&before_, &after_})
            for (Owned& value : *kept)
                if (value.is_valid()) held[count++] = value.release().ptr();
        held[count++] = record_.release().ptr();
        native::release_values(held, count);
    }
    UnsentChange(const UnsentChange&) = delete;
    UnsentChange& operator=(const UnsentChange&) = delete;

    // After numbering: what the codec set.
    void numbered() {
        if (record_.is_none()) return;
        after_ = fields();
        numbered_ = true;
    }

    // The frame was not written.
    void take_back() const {
        if (!numbered_) return;
        const Fields now = fields();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (!now[i].is(after_[i])) return;
        for (std::size_t i = 0; i < kCount; ++i) {
            const int done = run_or_park([&] {
                return before_[i].is_valid() ? PyObject_SetAttr(record_.ptr(), names()[i].ptr(), before_[i].ptr())
                                             : PyObject_DelAttr(record_.ptr(), names()[i].ptr());
            });
            if (done < 0) nb::raise_python_error();
        }
    }

private:
    static constexpr std::size_t kCount = 7;
    using Fields = std::array<Owned, kCount>;

    // Every field a cancel, reduction or price change may set.
    static const std::array<nb::handle, kCount>& names() {
        static const std::array<nb::handle, kCount> fields{
            interned<"rawstatus">(), interned<"statuscode">(),     interned<"orderstatus">(), interned<"note">(),
            interned<"ordertype">(), interned<"ordercondition">(), interned<"price">(),
        };
        return fields;
    }

    // The fields' values; an absent one is held as no object.
    Fields fields() const {
        Fields values;
        for (std::size_t i = 0; i < kCount; ++i) {
            PyObject* value = run_or_park([&] { return PyObject_GetAttr(record_.ptr(), names()[i].ptr()); });
            if (!value) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) nb::raise_python_error();
                korvane::bind::drop_error();
            }
            values[i] = Owned::steal(value);
        }
        return values;
    }

    Owned record_;
    Fields before_, after_;
    bool numbered_ = false;
};

}  // namespace korvane::bind::trade
