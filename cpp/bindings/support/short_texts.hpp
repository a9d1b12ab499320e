#pragma once
// Short texts recur in every feed (product codes, exchanges, months, flags):
// one str per distinct short text is kept in a small direct-mapped table and
// shared by the records that carry it, instead of a new str per field. A
// text that does not recur only costs its slot being taken over. Used with
// the GIL held; the table and its strings are kept for the life of the
// process (never released, so nothing is freed after the interpreter).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <Python.h>

namespace korvane::bind::native {

class ShortTexts {
public:
    static constexpr std::size_t kLongest = 16;

    // A new reference to the str of UTF-8 `data`, or null with a Python error set.
    PyObject* get(const char* data, std::size_t size) {
        if (size == 0 || size > kLongest) return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
        Entry& entry = entries_[slot_of(data, size)];
        if (entry.value && entry.size == size && std::memcmp(entry.bytes, data, size) == 0) return Py_NewRef(entry.value);
        PyObject* made = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
        if (!made) return nullptr;
        Py_XSETREF(entry.value, Py_NewRef(made));
        std::memcpy(entry.bytes, data, size);
        entry.size = static_cast<std::uint8_t>(size);
        return made;
    }

private:
    static constexpr std::size_t kSlots = 1024;

    struct Entry {
        PyObject* value = nullptr;
        std::uint8_t size = 0;
        char bytes[kLongest];
    };

    static std::size_t slot_of(const char* data, std::size_t size) {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
        return static_cast<std::size_t>(hash ^ (hash >> 32)) & (kSlots - 1);
    }

    Entry entries_[kSlots];
};

// This module's table.
inline ShortTexts& short_texts() {
    static ShortTexts* texts = new ShortTexts;  // never released, see above
    return *texts;
}

}  // namespace korvane::bind::native
