#pragma once
// An order message's field values and their texts, read once.
#include <array>
#include <charconv>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "codec/order_frame.hpp"
#include "codec/order_message.hpp"
#include "records/native_record.hpp"
#include "runtime/text.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {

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
    // The values of a message never made into a record, each held by the
    // caller for as long as this lives: nothing to keep.
    explicit MessageTexts(std::span<PyObject* const, codec::kMessageFieldCount> given) {
        try {
            for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) {
                values_[i] = given[i];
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
    static bool lendable(PyObject* value) { return value && (PyUnicode_CheckExact(value) || lendable_number(value)); }
    [[gnu::noinline]] static bool lendable_number(PyObject* value) {
        return PyLong_CheckExact(value) || PyFloat_CheckExact(value);
    }

    void keep_first(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Py_INCREF(values_[i]);
        held_ = count;
        lent_ = false;
    }

    // Released once the operation is complete, as the values it replaces.
    void release() {
        for (std::size_t i = 0; i < made_count_; ++i) native::ReleasedAtEnd::replaced(made_[i]);
        if (!lent_)
            for (std::size_t i = 0; i < held_; ++i) native::ReleasedAtEnd::replaced(values_[i]);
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
        PyObject* text = python_code([&] { return PyObject_Str(value); });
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

}  // namespace korvane::bind::trade::ordercodec
