#pragma once
// Python values as the codec reads and makes them: attribute names, texts,
// quantities, shared numbers, table entries and the records' time texts.
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/field_index.hpp"
#include "codec/local_time.hpp"
#include "codec/order_rules.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"
#include "records/native_record.hpp"
#include "runtime/text.hpp"
#include "records/released_later.hpp"

namespace korvane::bind::trade::ordercodec {

// The short names every part of the order codec uses.
namespace nb = nanobind;
namespace codec = korvane::codec;
using codec::field_index;

[[noreturn]] inline void raise_current() { throw nb::python_error(); }

// A call that may run Python code of the caller's (a key's __hash__ or
// __eq__, an object's own attribute methods, a replaced type): that code may
// let the GIL go, so the call goes through run_or_park, where a thread the
// interpreter ends at exit parks instead of unwinding through the codec.
template <typename Call>
inline auto python_code(Call call) {
    return korvane::bind::run_or_park(call);
}

// One of the codec's constant texts as a Python text, made once (always
// under the GIL).
inline nb::handle constant_text(std::string_view text) {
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

template <class Fields>
inline auto names_of(const Fields& fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Name, sizeof...(I)>{Name(fields[I].name)...};
    }(std::make_index_sequence<std::tuple_size_v<Fields>>());
}

// A reference an operation holds to a value it did not make (a table's
// entry, a record's field). Python code run midway may drop every other
// reference to it; its own release is then the last, and waits for the
// operation's end as a replaced value does, rather than run a finaliser in
// the codec's frames.
class Held : public nb::handle {
public:
    Held() = default;
    Held(nb::object&& value) : nb::handle(value.release()) {}
    Held(Held&& other) noexcept : nb::handle(other) { other.m_ptr = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(nb::object&& value) {
        let_go(value.release().ptr());
        return *this;
    }
    Held& operator=(Held&& other) {
        let_go(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    Held& operator=(const Held&) = delete;
    [[gnu::always_inline]] ~Held() { let_go(nullptr); }

    [[gnu::always_inline]] static Held borrowed(PyObject* value) {
        Held held;
        held.m_ptr = Py_NewRef(value);
        return held;
    }

    // The reference, handed over (as nb::object's release).
    nb::handle release() { return std::exchange(m_ptr, nullptr); }
    operator nb::object() && { return nb::steal(release()); }

private:
    [[gnu::always_inline]] void let_go(PyObject* next) {
        if (PyObject* value = std::exchange(m_ptr, next)) native::ReleasedAtEnd::replaced(value);
    }
};

// What the program's code made for the codec (an attribute's value, a text
// form) may be held by nothing else: it is kept until the operation ends, so
// that its release runs no Python code in the codec's frames.
inline nb::object kept_result(PyObject* made) {
    if (!made) raise_current();
    native::ReleasedAtEnd::keep(made);
    return nb::steal(made);
}

inline nb::object get_attr(nb::handle object, const Name& name) {
    return kept_result(python_code([&] { return PyObject_GetAttr(object.ptr(), name.get()); }));
}

inline void set_attr(nb::handle object, const Name& name, nb::handle value) {
    if (python_code([&] { return PyObject_SetAttr(object.ptr(), name.get(), value.ptr()); }) != 0) raise_current();
}

inline std::optional<std::string_view> text_view(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
    return korvane::bind::utf8_view(value);
}

// Python's `value == text`: a value that is not text never equals one.
inline bool equals_text(nb::handle value, std::string_view text) {
    const auto view = text_view(value);
    return view && *view == text;
}

// `str(value)` as UTF-8: a value's __str__ is the program's code.
inline std::string text_of(nb::handle value) {
    if (PyUnicode_Check(value.ptr())) return korvane::bind::utf8_of(value);
    return korvane::bind::utf8_of(kept_result(python_code([&] { return PyObject_Str(value.ptr()); })));
}

inline bool is_empty_text(nb::handle value) {
    return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) == 0;
}

// `value.strip()` for a text with white space at an end (a sequence number
// padded to its header field): an exact str is cut in place, anything else
// calls its own strip().
[[gnu::noinline]] inline nb::object strip_called(nb::handle value) {
    PyObject* text = value.ptr();
    if (PyUnicode_CheckExact(text)) {
        const int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        Py_ssize_t start = 0, end = PyUnicode_GET_LENGTH(text);
        while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
        while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
        PyObject* cut = PyUnicode_Substring(text, start, end);
        if (!cut) raise_current();
        return nb::steal(cut);
    }
    static const Name strip("strip");
    return kept_result(python_code([&] { return PyObject_CallMethodNoArgs(value.ptr(), strip.get()); }));
}

// `value.strip()`; a text with nothing to strip is itself, as Python gives it.
// Inlined: most texts (sequence numbers, flags, execution ids) have nothing
// to strip, and the call cost more than the look.
[[gnu::always_inline]] inline nb::object stripped(nb::handle value) {
    PyObject* text = value.ptr();
    if (PyUnicode_CheckExact(text)) {
        const Py_ssize_t size = PyUnicode_GET_LENGTH(text);
        const int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        if (size == 0 || (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, 0)) &&
                          !Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, size - 1))))
            return nb::borrow(value);
    }
    return strip_called(value);
}

// A whole number held by a record or reply field, into `number`; a float
// counts when it is whole. False when it holds none.
inline bool other_whole(nb::handle value, long long& number) {
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (!overflow && !(number == -1 && PyErr_Occurred())) return true;
        korvane::bind::drop_error();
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
// empty when it holds none. Written in place and inlined: an optional handed
// back by value goes through memory, and the load that reads it again stalls.
[[gnu::always_inline]] inline void read_quantity(nb::handle value, codec::Quantity& out) {
    long long number = 0;
    if (other_whole(value, number)) out = number;
    else out.reset();
}

// The execution type and order condition a field holds; any value that is
// not one of their texts is Other.
inline codec::ExecType exec_type_in(nb::handle value) {
    return PyUnicode_Check(value.ptr()) ? codec::exec_type_of(korvane::bind::utf8_view(value)) : codec::ExecType::Other;
}
inline codec::Condition condition_in(nb::handle value) {
    return PyUnicode_Check(value.ptr()) ? codec::condition_of(korvane::bind::utf8_view(value))
                                        : codec::Condition::Other;
}

// Quantities and prices recur from message to message: shared numbers.
inline nb::object int_object(long long value) {
    PyObject* object = native::whole_value(value);
    if (!object) raise_current();
    return nb::steal(object);
}

// A text that recurs (an order's marks): one shared str per distinct text.
inline nb::object short_text(std::string_view utf8) {
    PyObject* text = native::short_texts().get(utf8.data(), utf8.size());
    if (!text) raise_current();
    return nb::steal(text);
}

inline nb::object float_object(double value) {
    PyObject* object = native::real_value(value);
    if (!object) raise_current();
    return nb::steal(object);
}

// The table operations hold the table for the call (`table` is a reference
// of its own): the key's __hash__ or __eq__ may put another table in the
// codec's place, and the old one must not be freed under the call.

// The entry under `key`, or an invalid object when there is none.
inline Held lookup(nb::dict table, nb::handle key) {
    PyObject* found = python_code([&] { return PyDict_GetItemWithError(table.ptr(), key.ptr()); });
    if (!found) {
        if (PyErr_Occurred()) raise_current();
        return Held();
    }
    if (found == Py_None) return Held();
    return Held::borrowed(found);
}

// `table[key] = value`; what the entry held is released once the operation
// is complete. Filed under a new key (as a rule), the value is written in one
// probe.
inline void store(nb::dict table, nb::handle key, nb::handle value) {
    PyObject* held = python_code([&] { return PyDict_SetDefault(table.ptr(), key.ptr(), value.ptr()); });
    if (!held) raise_current();
    if (held == value.ptr()) return;
    Py_INCREF(held);
    const int failed = python_code([&] { return PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()); });
    native::ReleasedAtEnd::replaced(held);
    if (failed != 0) raise_current();
}

// `table.setdefault(key, value)`.
inline Held set_default(nb::dict table, nb::handle key, nb::handle value) {
    PyObject* found = python_code([&] { return PyDict_SetDefault(table.ptr(), key.ptr(), value.ptr()); });
    if (!found) raise_current();
    return Held::borrowed(found);
}

inline void remove(nb::dict table, nb::handle key) {
    if (python_code([&] { return PyDict_DelItem(table.ptr(), key.ptr()); }) != 0) raise_current();
}

// The three time texts of the records, made once per second and shared
// (always used under the GIL).
class ClockTexts {
public:
    const ClockTexts& now() {
        const std::time_t second = codec::wall_second();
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
inline ClockTexts& g_clock = *new ClockTexts;

inline nb::handle stamp_now() { return g_clock.now().stamp; }

}  // namespace korvane::bind::trade::ordercodec
