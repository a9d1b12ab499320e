#pragma once
// An order's marks written back as a Python text. Marks recur ("1" becomes
// "12", "12" becomes "124"), so the new text is found from the text object it
// extends and the marks appended, in one slot, instead of hashing the whole
// text. A slot keeps the text it extends, so that address names no other text
// while the slot holds it. Used under the GIL; the slots and their texts are
// kept for the life of the process.
#include <array>
#include <cstdint>

#include <nanobind/nanobind.h>

#include "codec/marks.hpp"
#include "trade/ordercodec/python_values.hpp"

namespace korvane::bind::trade::ordercodec {

struct MarksSlot {
    PyObject* held = nullptr;  // the text the marks were read from
    PyObject* made = nullptr;  // that text with `added` appended
    std::uint64_t added = 0;
};

// The text of `marks`, found anew and kept in `slot`.
[[gnu::noinline]] inline nb::object new_marks_text(MarksSlot& slot, nb::handle held, const codec::Marks& marks,
                                                   std::uint64_t added) {
    nb::object made = short_text(marks.text());
    Py_XSETREF(slot.held, Py_NewRef(held.ptr()));
    Py_XSETREF(slot.made, Py_NewRef(made.ptr()));
    slot.added = added;
    return made;
}

// The text of `marks`, read from `held`.
[[gnu::always_inline]] inline nb::object marks_text(nb::handle held, const codec::Marks& marks) {
    static auto& slots = *new std::array<MarksSlot, 256>;  // kept for the life of the process
    const std::string_view added = marks.added();
    if (added.empty() || added.size() > sizeof(std::uint64_t) || !PyUnicode_CheckExact(held.ptr()))
        return short_text(marks.text());
    // The appended marks are the rules' own letters, never a 0 byte: up to
    // eight of them are one number.
    std::uint64_t key = 0;
    for (const char mark : added) key = key << 8 | static_cast<unsigned char>(mark);
    const auto address = reinterpret_cast<std::uintptr_t>(held.ptr());
    MarksSlot& slot = slots[((address >> 4) ^ (key * 0x9E3779B97F4A7C15ull >> 56)) % slots.size()];
    if (slot.held == held.ptr() && slot.added == key) return nb::borrow(slot.made);
    return new_marks_text(slot, held, marks, key);
}

}  // namespace korvane::bind::trade::ordercodec
