#pragma once
// Fills a native record by position from native values, the way the feeds
// and sessions hand their records out.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "records/native_values.hpp"
#include "records/shared_numbers.hpp"

namespace korvane::bind::native {

// Fills one record by position. Texts are UTF-8, copied in; together they
// must fit the `text_bytes` given, and list items the `list_items` given.
// A fill that breaks either gives no record (release() raises).
class Filler {
public:
    Filler(Layout& layout, std::size_t text_bytes, std::size_t list_items = 0)
        : record_(allocate(layout, list_items, text_bytes)), next_item_(layout.fields.size()) {}
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;
    ~Filler() { Py_XDECREF(record_); }

    // False when the record could not be made (a Python error is set).
    explicit operator bool() const { return record_ != nullptr; }

    void text(std::size_t field, std::string_view utf8) {
        if (utf8.size() > record_->text_capacity - record_->text_size) {
            overflow_ = true;
            return;
        }
        if (!utf8.empty()) std::memcpy(text_of(record_) + record_->text_size, utf8.data(), utf8.size());
        slots_of(record_)[field].range = {record_->text_size, static_cast<std::uint32_t>(utf8.size())};
        record_->text_size += static_cast<std::uint32_t>(utf8.size());
    }
    // Numbers become their Python values at once: a second pass over the
    // fields would cost more than the values themselves.
    void whole(std::size_t field, std::int64_t value) {
        if (!failed_) put(field, whole_value(value));
    }
    void real(std::size_t field, double value) {
        if (!failed_) put(field, real_value(value));
    }
    void decimal(std::size_t field, const convert::Decimal& value) {
        if (!failed_) put(field, decimal_value(value));
    }
    void flag(std::size_t field, bool value) { put(field, PyBool_FromLong(value)); }
    void object(std::size_t field, PyObject* value) {
        objects_ = true;
        Py_INCREF(value);
        Py_XSETREF(cache_of(record_)[field], value);
    }
    // Room for the `count` items of a list field, to be written by the caller.
    std::span<double> reals(std::size_t field, std::size_t count) {
        Slot* items = items_for(field, count);
        return {items ? &items->real : nullptr, items ? count : 0};
    }
    std::span<std::int64_t> wholes(std::size_t field, std::size_t count) {
        Slot* items = items_for(field, count);
        return {items ? &items->whole : nullptr, items ? count : 0};
    }

    // The record (a new reference) with every field's Python value made, or
    // null with a Python error set.
    PyObject* release() {
        if (failed_) return nullptr;
        if (overflow_) {
            PyErr_SetString(PyExc_RuntimeError, "record filled past the room it was made with");
            return nullptr;
        }
        PyObject** values = cache_of(record_);
        const bool plain = record_->layout->plain && !objects_;
        for (std::size_t i = 0, n = field_count(record_); i < n; ++i) {
            if (!values[i] && !(values[i] = detail::materialize(record_, i))) return nullptr;
            if (!plain) detail::track_if_needed(record_, values[i]);
        }
        return reinterpret_cast<PyObject*>(std::exchange(record_, nullptr));
    }

private:
    // A value just made; null (out of memory, an error set) fails the record.
    void put(std::size_t field, PyObject* value) {
        if (!value) {
            failed_ = true;
            return;
        }
        Py_XSETREF(cache_of(record_)[field], value);
    }

    Slot* items_for(std::size_t field, std::size_t count) {
        if (count > record_->slot_count - next_item_) {
            overflow_ = true;
            return nullptr;
        }
        Slot* items = slots_of(record_) + next_item_;
        slots_of(record_)[field].range = {static_cast<std::uint32_t>(next_item_), static_cast<std::uint32_t>(count)};
        next_item_ += count;
        return items;
    }

    Record* record_;
    std::size_t next_item_;
    bool overflow_ = false;
    bool failed_ = false;
    bool objects_ = false;  // a field was given an object of any kind
};

}  // namespace korvane::bind::native
