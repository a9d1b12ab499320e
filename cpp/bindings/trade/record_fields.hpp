#pragma once
// A record's fields by name, read and written by position when the record is
// of the native type expected, by attribute otherwise (a replaced type, a
// caller's own object): the order session reads requests and fills replies
// so without looking each field up on the type.
#include <algorithm>
#include <cstddef>

#include <nanobind/nanobind.h>

#include "support/names.hpp"
#include "support/native_record.hpp"
#include "trade/record_slots.hpp"

namespace korvane::bind::trade {

class RecordFields {
public:
    RecordFields(nanobind::handle object, const native::Layout* layout)
        : object_(object),
          record_(layout && Py_TYPE(object.ptr()) == layout->type ? native::as_record(object.ptr()) : nullptr) {}

    template <NameText Field>
    nanobind::object get() const {
        if (record_) {
            // A deleted field raises as the attribute does.
            if (PyObject* value = native::cache_of(record_)[index<Field>()]) return nanobind::borrow(value);
        }
        return object_.attr(name<Field>());
    }

    template <NameText Field>
    void set(nanobind::handle value) const {
        if (record_) set_slot(record_, index<Field>(), value);
        else nanobind::setattr(object_, name<Field>(), value);
    }

    // this.<field> = source.<field> for each field named.
    template <NameText... Fields>
    void copy(const RecordFields& source) const {
        (set<Fields>(source.get<Fields>()), ...);
    }

    nanobind::handle object() const { return object_; }

private:
    // Field names are interned, as name<> is: found by identity, and
    // remembered for the few record types that have a field of that name.
    template <NameText Field>
    std::size_t index() const {
        struct Known {
            const native::Layout* layout = nullptr;
            std::size_t index = 0;
        };
        static Known known[4];  // used with the GIL held
        for (const Known& entry : known)
            if (entry.layout == record_->layout) return entry.index;
        const std::vector<PyObject*>& names = record_->layout->names;
        const auto found = std::find(names.begin(), names.end(), name<Field>().ptr());
        if (found == names.end()) throw nanobind::attribute_error(Field.chars);
        const std::size_t index = static_cast<std::size_t>(found - names.begin());
        std::shift_right(std::begin(known), std::end(known), 1);
        known[0] = {record_->layout, index};
        return index;
    }

    nanobind::handle object_;
    native::Record* record_;
};

}  // namespace korvane::bind::trade
