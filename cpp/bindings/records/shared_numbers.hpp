#pragma once
// The Python numbers of fields filled from the wire. Prices recur from
// package to package (a book moves a level or two at a time), so one float
// per recently read price is shared by the records that carry it: a price
// written as a plain decimal is found by its digits, or a short one by its
// text, so a repeated one is not divided (nor its digits read, nor its form
// checked) again. This takes almost a third off a repeated package and
// costs a fiftieth to a twentieth of one whose prices are all new (a miss,
// the slot taken over). Small whole numbers are shared too (below); other floats are
// made as Python makes them. The tables are plain globals guarded by the GIL
// (the modules declare no free-threading support, so a free-threaded
// interpreter turns the GIL on for them); they and their numbers are kept
// for the life of the process (never released, so nothing is freed after
// the interpreter). Texts are not shared (short_texts(), at the end).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <Python.h>

#include "convert/numbers.hpp"

namespace korvane::bind::native {

namespace detail {

// Zeroed before anything runs, so a read needs no check that the table was made.
inline constexpr std::int64_t kSharedWholes = 1024;
inline PyObject* whole_table[kSharedWholes];

}  // namespace detail

// A new reference to the int of `value`, or null with a Python error set:
// one int per whole number from 0 to 1023, shared by the records that carry
// it, so a reply's or fill's kept record finds its quantities already in
// place (a thirtieth of a fill; the feeds refill theirs in place instead).
inline PyObject* whole_value(std::int64_t value) {
    if (value < 0 || value >= detail::kSharedWholes) return PyLong_FromLongLong(value);
    PyObject*& made = detail::whole_table[value];
    if (!made && !(made = PyLong_FromLongLong(value))) return nullptr;
    return Py_NewRef(made);
}

// A new reference to the float of `value`, or null with a Python error set.
inline PyObject* real_value(double value) { return PyFloat_FromDouble(value); }

namespace detail {

struct DecimalEntry {
    std::uint64_t key;
    PyObject* value;
};

inline constexpr int kDecimalSlotBits = 10;
// Zeroed before anything runs, so a read needs no check that it was made.
inline DecimalEntry decimal_table[1 << kDecimalSlotBits];

// The entry of `key` in a small direct-mapped table of the decimals read last.
[[gnu::always_inline]] inline DecimalEntry& decimal_entry(std::uint64_t key) {
    return decimal_table[(key * 0x9E3779B97F4A7C15ull) >> (64 - kDecimalSlotBits)];
}

[[gnu::noinline]] inline PyObject* new_decimal(DecimalEntry& entry, std::uint64_t key,
                                               const convert::Decimal& decimal) {
    PyObject* made = PyFloat_FromDouble(decimal.value());
    if (!made) return nullptr;
    Py_XSETREF(entry.value, made);
    entry.key = key;
    return made;
}

}  // namespace detail

// The float of `decimal`, borrowed (the table holds it until another
// decimal takes its slot), or null with a Python error set: a small
// direct-mapped table of the decimals read last, keyed by their digits,
// scale and sign, which name the value exactly (so "12.5" and "125" never
// share a slot's value, and "12.50" is a slot of its own). Only a decimal
// not in the table is divided.
[[gnu::always_inline]] inline PyObject* shared_decimal(const convert::Decimal& decimal) {
    // Up to 15 digits take 50 bits; the scale (0-15) and the sign fit below them.
    const std::uint64_t key = static_cast<std::uint64_t>(decimal.digits) << 5 |
                              static_cast<std::uint64_t>(decimal.scale) << 1 | std::uint64_t(decimal.negative);
    detail::DecimalEntry& entry = detail::decimal_entry(key);
    if (entry.value && entry.key == key) [[likely]]
        return entry.value;
    return detail::new_decimal(entry, key, decimal);
}

namespace detail {

struct ShortDecimalEntry {
    std::uint64_t key;  // never 0 for a decimal
    PyObject* value;
};

inline ShortDecimalEntry short_decimal_table[1 << kDecimalSlotBits];

[[gnu::always_inline]] inline ShortDecimalEntry& short_decimal_entry(std::uint64_t key) {
    return short_decimal_table[(key * 0x9E3779B97F4A7C15ull) >> (64 - kDecimalSlotBits)];
}

[[gnu::noinline]] inline PyObject* new_short_decimal(ShortDecimalEntry& entry, const convert::ShortDecimal& decimal) {
    PyObject* made = PyFloat_FromDouble(decimal.decimal().value());
    if (!made) return nullptr;
    Py_XSETREF(entry.value, made);
    entry.key = decimal.key;
    return made;
}

}  // namespace detail

// The same float for a short decimal, found by its text's key: a repeated
// price costs no reading of its digits.
[[gnu::always_inline]] inline PyObject* shared_decimal(const convert::ShortDecimal& decimal) {
    detail::ShortDecimalEntry& entry = detail::short_decimal_entry(decimal.key);
    if (entry.key == decimal.key) [[likely]]
        return entry.value;
    return detail::new_short_decimal(entry, decimal);
}

// The float of the text a short key names (fieldread::WireFields::short_field)
// when that text was read as a short decimal lately, borrowed; else null. A
// key is only ever in the table as a short decimal's, so a text found here
// needs no check of its form.
[[gnu::always_inline]] inline PyObject* known_decimal(std::uint64_t key) {
    const detail::ShortDecimalEntry& entry = detail::short_decimal_entry(key);
    return entry.key == key ? entry.value : nullptr;
}

// A new reference to the float of `decimal` (shared as above), or null with a Python error set.
inline PyObject* decimal_value(const convert::Decimal& decimal) { return Py_XNewRef(shared_decimal(decimal)); }

// A field's text as a str, made as Python decodes UTF-8, for the order
// codec's field values. Texts are not shared through a table: a refilled
// record keeps a text it already holds, and a table gained nothing
// measurable beside that.
class ShortTexts {
public:
    // A new reference to the str of UTF-8 `data`, or null with a Python error set.
    PyObject* get(const char* data, std::size_t size) {
        return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
    }
};

inline ShortTexts& short_texts() {
    static ShortTexts texts;
    return texts;
}

}  // namespace korvane::bind::native
