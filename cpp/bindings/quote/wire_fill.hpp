#pragma once
// A native record filled from a package's field texts, as a core field table
// describes it. The one-pass fill (FixedFill) reads it straight from the wire
// with fieldread/fixed_fields.hpp, each field's Python value made as its text
// is read; the feeds take it first and their general fill (native::Filler,
// each number read by the one core reader) when the reader gives up; both
// make the same values.
//
// A pushed record that its callback kept no reference to is filled again
// for the next package of its type (SpareRecord). A whole number it holds
// that is already the new value, or a price that is already the shared float
// of the new digits, is kept as it is (no reference count changed: most of a
// book recurs from one package to the next), and its whole numbers that
// nothing but the record holds are given their new value in place, so a
// book's quantities past the shared small numbers cost no int made and freed
// per field.
//
// A value a fill replaces whose release could run Python code (one the
// record alone holds that is not a text, number, flag or None: the program
// put it there) is let go only once the record is written, through
// run_or_park: its finaliser is the program's code, which may change what
// the fill is writing or let the GIL go at exit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <Python.h>
#include <nanobind/nanobind.h>

#include "convert/numbers.hpp"
#include "cpython/int_digits.hpp"
#include "cpython/object_layouts.hpp"
#include "fieldread/fixed_fields.hpp"
#include "records/native_record.hpp"
#include "records/released_later.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote {

// The native type of a core field type.
inline native::Type type_of(fieldread::FieldType type) {
    switch (type) {
        case fieldread::FieldType::Text: return native::Type::Text;
        case fieldread::FieldType::Float: return native::Type::Float;
        case fieldread::FieldType::Int: return native::Type::Int;
        case fieldread::FieldType::FloatList: return native::Type::FloatList;
        case fieldread::FieldType::IntList: return native::Type::IntList;
    }
    return native::Type::Text;
}

// The native fields of a core table, in its order.
inline std::vector<native::FieldDef> fields_of(std::span<const fieldread::FieldSpec> table) {
    std::vector<native::FieldDef> fields;
    for (const fieldread::FieldSpec& field : table) fields.push_back({field.name, type_of(field.type)});
    return fields;
}

// Reads a float field (a plain decimal through the shared table of recent
// ones); the reader's refusal, if any.
inline convert::Refusal put_real(native::Filler& fill, std::size_t field, std::string_view text) {
    convert::Decimal decimal;
    if (convert::read_decimal(text, decimal)) {
        fill.decimal(field, decimal);
        return convert::Refusal::None;
    }
    double value = 0;
    convert::Refusal refusal = convert::read_real(text, value);
    if (refusal == convert::Refusal::None) fill.real(field, value);
    return refusal;
}

// Puts a text field, or reads a number field; the reader's refusal, if any.
inline convert::Refusal put_wire(native::Filler& fill, std::size_t field, fieldread::FieldType type,
                                 std::string_view text) {
    switch (type) {
        case fieldread::FieldType::Float: return put_real(fill, field, text);
        case fieldread::FieldType::Int: {
            std::int64_t value = 0;
            convert::Refusal refusal = convert::read_whole(text, value);
            if (refusal == convert::Refusal::None) fill.whole(field, value);
            return refusal;
        }
        default: fill.text(field, text); return convert::Refusal::None;
    }
}

// Null with RuntimeError: a fill of `fields` fields handed a record type that
// has another number (made from another field table) never writes into it.
inline PyObject* layout_refused(const native::Layout& layout, std::size_t fields) {
    PyErr_Format(PyExc_RuntimeError,
                 "%s has %zu fields, the feed fills %zu: its module was built from another field table",
                 layout.name.c_str(), layout.fields.size(), fields);
    return nullptr;
}

namespace detail {

// True when `object`, a field of a refilled record, now holds `value`: it
// is an int (not a bool nor a subclass) that was `value` already, or one
// that nothing else holds given `value` in place (a fifth of a package
// whose quantities are new). Safe: a reference count of one, with the GIL
// held, says the record's slot is its only holder, so no one can see it
// change (a shared small int is held by its table too).
[[gnu::always_inline]] inline bool takes_whole(PyObject* object, std::int64_t value) {
    if (!PyLong_CheckExact(object)) return false;
    return cpython::int_is(object, value) || cpython::set_one_digit(object, value);
}

// True when the `size` bytes at `a` and at `b` are the same, compared inline
// (a code, a time, a note, a foreign contract: a call of memcmp cost more):
// up to eight as two pieces that may overlap, longer ones eight bytes at a
// time, the last eight overlapping the piece before them. An empty field's
// view may have no data at all.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t size) {
    auto same_at = [&]<class Piece>(Piece, std::size_t at) __attribute__((always_inline)) {
        Piece a_piece, b_piece;
        std::memcpy(&a_piece, a + at, sizeof(Piece));
        std::memcpy(&b_piece, b + at, sizeof(Piece));
        return a_piece == b_piece;
    };
    if (size > 8) {
        for (std::size_t at = 0; at < size - 8; at += 8)
            if (!same_at(std::uint64_t{}, at)) return false;
        return same_at(std::uint64_t{}, size - 8);
    }
    if (size >= 4) return same_at(std::uint32_t{}, 0) && same_at(std::uint32_t{}, size - 4);
    if (size >= 2) return same_at(std::uint16_t{}, 0) && same_at(std::uint16_t{}, size - 2);
    return size == 0 || *a == *b;
}

// True when `object` is a str of exactly the ASCII bytes `text`.
inline bool same_ascii_text(PyObject* object, std::string_view text) {
    return PyUnicode_CheckExact(object) && PyUnicode_IS_COMPACT_ASCII(object) &&
           PyUnicode_GET_LENGTH(object) == static_cast<Py_ssize_t>(text.size()) &&
           same_bytes(static_cast<const char*>(PyUnicode_DATA(object)), text.data(), text.size());
}

}  // namespace detail

class FixedFill {
public:
    // Fills `reuse` (a reference handed over, a record of `layout`'s type) when given.
    explicit FixedFill(native::Layout& layout, native::Record* reuse = nullptr)
        : record_(reuse ? reuse : native::allocate_values(layout)), failed_(record_ == nullptr) {}
    FixedFill(const FixedFill&) = delete;
    FixedFill& operator=(const FixedFill&) = delete;
    ~FixedFill() {
        if (record_) let_go(std::exchange(record_, nullptr));
    }

    // A text the record already holds (a product code, an exchange) is kept as it is.
    [[gnu::always_inline]] bool text(std::size_t field, std::string_view utf8) {
        PyObject*& held = native::cache_of(record_)[field];
        if (held && detail::same_ascii_text(held, utf8)) return true;
        return put(held, PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict"));
    }
    [[gnu::always_inline]] bool whole(std::size_t field, std::int64_t value) {
        return whole_at(native::cache_of(record_)[field], value);
    }
    [[gnu::always_inline]] bool decimal(std::size_t field, const convert::Decimal& value) {
        return decimal_at(native::cache_of(record_)[field], value);
    }
    [[gnu::always_inline]] bool decimal(std::size_t field, const convert::ShortDecimal& value) {
        return decimal_at(native::cache_of(record_)[field], value);
    }

    // Field `field` set to the price whose text `key` names
    // (fieldread::WireFields::short_field) when that text was read lately;
    // false, nothing changed, when it was not.
    [[gnu::always_inline]] bool known_decimal(std::size_t field, std::uint64_t key) {
        PyObject* shared = native::known_decimal(key);
        if (!shared) return false;
        PyObject*& held = native::cache_of(record_)[field];
        if (held != shared) replace(held, Py_NewRef(shared));
        return true;
    }

    // List field `field` made ready for `count` items, set next with
    // whole_item() or decimal_item(): the list the record holds when nothing
    // else holds it and it has that length (its items then replaced only
    // where they change, each as a field is), else a new one. Null when it
    // could not be made.
    // A new list stays out of the collector's sight until release(), when its
    // items are written.
    PyObject* list(std::size_t field, std::size_t count) {
        PyObject*& held = native::cache_of(record_)[field];
        if (!(held && PyList_CheckExact(held) && Py_REFCNT(held) == 1 &&
              PyList_GET_SIZE(held) == static_cast<Py_ssize_t>(count))) {
            if (new_list_count_ == new_lists_.size() || !put(held, PyList_New(static_cast<Py_ssize_t>(count))))
                return nullptr;
            PyObject_GC_UnTrack(held);
            new_lists_[new_list_count_++] = held;
        }
        lists_ = true;
        return held;
    }
    bool whole_item(PyObject* list, std::size_t k, std::int64_t value) { return whole_at(item_of(list, k), value); }
    template <class Decimal>
    bool decimal_item(PyObject* list, std::size_t k, const Decimal& value) {
        return decimal_at(item_of(list, k), value);
    }

    // The record's field values as they stand.
    PyObject* const* values() const { return native::cache_of(record_); }

    // True when a value could not be made (a Python error is set): no record
    // then, and the general fill would fail alike.
    bool failed() const { return failed_; }

    // The record (a new reference), once every field was read; the values it
    // replaced that the program may have put there are let go first.
    PyObject* release() {
        // Tracked only now, with the lists made for it, all whole.
        if (lists_) {
            for (std::size_t i = 0; i < new_list_count_; ++i) PyObject_GC_Track(new_lists_[i]);
            native::track(record_);
        }
        dropped_.release();
        return reinterpret_cast<PyObject*>(std::exchange(record_, nullptr));
    }

private:
    static PyObject*& item_of(PyObject* list, std::size_t k) {
        return cpython::list_item(list, static_cast<Py_ssize_t>(k));
    }

    // A value the refilled record already holds is kept as it is: no look-up, no reference changed.
    [[gnu::always_inline]] bool whole_at(PyObject*& held, std::int64_t value) {
        if (held && detail::takes_whole(held, value)) return true;
        return put(held, native::whole_value(value));
    }
    // A price is kept when it is the very float the table of recent prices
    // gives its digits (a short one's bytes), so a repeated one is found
    // without a division.
    template <class Decimal>
    [[gnu::always_inline]] bool decimal_at(PyObject*& held, const Decimal& decimal) {
        PyObject* shared = native::shared_decimal(decimal);
        if (!shared) return !(failed_ = true);
        if (held != shared) replace(held, Py_NewRef(shared));
        return true;
    }

    bool put(PyObject*& held, PyObject* value) {
        if (!value) return !(failed_ = true);
        replace(held, value);
        return true;
    }

    // `held` given `value` (a reference handed over); the old value is let go
    // once the record is written.
    [[gnu::always_inline]] void replace(PyObject*& held, PyObject* value) {
        if (PyObject* old = std::exchange(held, value)) dropped_.replaced(old);
    }

    // The values dropped, and `record` when given (one not handed out), let
    // go where a thread whose finaliser lets the GIL go parks at exit.
    [[gnu::noinline]] void let_go(native::Record* record) {
        if (record) dropped_.add(reinterpret_cast<PyObject*>(record));
        dropped_.release();
    }

    native::Record* record_;
    bool failed_;
    bool lists_ = false;                  // a list field was made ready: the record joins the collector
    std::array<PyObject*, 2> new_lists_;  // made by list(), held by the record: a trade's two at most
    std::size_t new_list_count_ = 0;
    native::ReleaseList dropped_;  // replaced values, let go once the record is written
};

// One record of a type kept between packages: offered the record a callback
// was given, it keeps it when nothing else holds it nor can reach it; taken
// by the next fill of the type. Safe: a reference count of one, with the GIL
// held, says the session's own reference is the only one (no weak reference
// either: the type takes none), so no one sees the record change. A record
// that holds an object of the program's is not kept, so the object goes
// with its record as usual (a list held elsewhere too may be given one
// later: the fill lets go of what it replaces only once the record is
// written). Guarded by the GIL (the modules declare no free-threading
// support); a record kept at exit is never freed.
class SpareRecord {
public:
    native::Record* take() { return std::exchange(record_, nullptr); }

    // Keeps `made` (a reference handed over) when it can; null then, else
    // `made` back, for the caller to let go.
    PyObject* offer(PyObject* made, const native::Layout& layout) {
        if (record_ || Py_REFCNT(made) != 1 || Py_TYPE(made) != layout.type) return made;
        native::Record* r = native::as_record(made);
        if (r->tracked) {
            if (!only_own_values(r)) return made;
            // Out of the collector's sight while kept, so nothing can find it through the collector.
            PyObject_GC_UnTrack(made);
            r->tracked = 0;
        }
        record_ = r;
        return nullptr;
    }

private:
    // True when the fields hold only texts, numbers and flags, and lists
    // where the layout has list fields; a list nothing else holds must hold
    // only numbers.
    static bool only_own_values(native::Record* r) {
        const native::Layout& layout = *r->layout;
        if (layout.plain) return false;
        PyObject** values = native::cache_of(r);
        for (std::size_t i = 0; i < layout.fields.size(); ++i) {
            PyObject* value = values[i];
            if (!value || native::detail::is_plain_value(value)) continue;
            const native::Type type = layout.fields[i].type;
            if ((type != native::Type::FloatList && type != native::Type::IntList) || !PyList_CheckExact(value))
                return false;
            if (Py_REFCNT(value) > 1) continue;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(value); ++k) {
                PyObject* item = PyList_GET_ITEM(value, k);
                if (!PyLong_CheckExact(item) && !PyFloat_CheckExact(item)) return false;
            }
        }
        return true;
    }

    native::Record* record_ = nullptr;
};

}  // namespace korvane::bind::quote
