#pragma once
// A record's fields by name, read and written by position when the record is
// of the native type expected, by attribute otherwise (a replaced type, a
// caller's own object): the order session reads requests and fills replies
// so without looking each field up on the type. A record the session makes
// itself is filled once, in place, before it gets its defaults.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"
#include "records/native_record.hpp"
#include "trade/record_slots.hpp"

namespace korvane::bind::trade {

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
        if (!native::is_untouched(layout, type)) return RecordFields(Owned{call_or_park(type)}, &layout);
        native::Record* record = native::allocate_values(layout);
        if (!record) throw nanobind::python_error();
        return RecordFields(Owned{nanobind::steal(reinterpret_cast<PyObject*>(record))}, &layout);
    }

    // The record, every field not set holding its default.
    nanobind::object made() const {
        if (record_ && !native::detail::complete(record_)) throw nanobind::python_error();
        return owned_;
    }

    // Any other object's attributes are its own code (a property, __setattr__),
    // read and written through run_or_park.
    template <NameText Field>
    [[gnu::always_inline]] nanobind::object get() const {
        if (record_) {
            // A deleted field raises as the attribute does.
            if (PyObject* value = native::cache_of(record_)[index<Field>()]) return nanobind::borrow(value);
        }
        PyObject* value = run_or_park([&] { return PyObject_GetAttr(object_.ptr(), interned<Field>().ptr()); });
        if (!value) throw nanobind::python_error();
        return nanobind::steal(value);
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
    struct Owned {
        nanobind::object object;
    };
    RecordFields(Owned owned, const native::Layout* layout) : RecordFields(owned.object, layout) {
        owned_ = std::move(owned.object);
    }

    template <NameText Field>
    std::size_t index() const {
        return field_index<Field>(*record_->layout);
    }

    nanobind::handle object_;
    native::Record* record_;
    nanobind::object owned_;  // a record made by fresh()
};

}  // namespace korvane::bind::trade
