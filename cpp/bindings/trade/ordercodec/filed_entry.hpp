#pragma once
// A table entry filed before the rest of an operation, taken out again if the
// operation does not go through: the tables only ever hold what was applied.
#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "trade/ordercodec/aliases.hpp"

namespace korvane::bind::trade::ordercodec {

class FiledEntry {
public:
    FiledEntry(nb::dict table, nb::handle key, nb::handle value) : table_(table), key_(key), value_(value) {}
    ~FiledEntry() {
        if (!value_.is_valid()) return;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        // The key's __hash__ and __eq__ run again: through run_or_park.
        PyObject* filed = korvane::bind::run_or_park([&] { return PyDict_GetItemWithError(table_.ptr(), key_.ptr()); });
        if (filed == value_.ptr() &&
            korvane::bind::run_or_park([&] { return PyDict_DelItem(table_.ptr(), key_.ptr()); }) != 0)
            PyErr_Clear();
        if (!filed) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    void applied() { value_ = nb::handle(); }
    FiledEntry(const FiledEntry&) = delete;
    FiledEntry& operator=(const FiledEntry&) = delete;

private:
    nb::dict table_;
    nb::handle key_, value_;
};

}  // namespace korvane::bind::trade::ordercodec
