#pragma once
// Records made from answer rows as `type()` and then one attribute set per
// field from the row's key of the same name. While `type` is still the
// native record type as it was made, a record is filled by position instead:
// the same values and defaults, with no call per field.
#include <vector>

#include <nanobind/nanobind.h>

#include "records/native_record.hpp"
#include "runtime/gil_release.hpp"
#include "records/records.hpp"

namespace korvane::bind::trade {

namespace nb = nanobind;

class NamedRows {
public:
    // `own`: the native type's layout; `keys`: interned texts, each a row key
    // and the field it sets, in the order they are set.
    NamedRows(native::Layout& own, const std::vector<PyObject*>& keys) : own_(own), keys_(keys) {
        for (PyObject* key : keys) {
            std::size_t i = 0;
            while (i < own.names.size() && PyUnicode_Compare(own.names[i], key) != 0) ++i;
            if (i == own.names.size()) throw nb::value_error("a row key names no field of the record");
            positions_.push_back(i);
        }
    }

    // One record of `type` made from `row`; raises as the row's item look-up does.
    // Any other type is the program's: it is called and written through run_or_park.
    Owned record(nb::handle type, nb::handle row) {
        if (native::is_untouched(own_, type)) return filled(row);
        Owned record = call_or_park(type);
        RowItems items(row);
        for (PyObject* key : keys_) {
            Owned value = items(key);
            if (run_or_park([&] { return PyObject_SetAttr(record.ptr(), key, value.ptr()); }) != 0)
                throw nb::python_error();
        }
        return record;
    }

private:
    nb::object filled(nb::handle row) {
        native::Record* made = native::allocate_values(own_);
        if (!made) throw nb::python_error();
        nb::object record = nb::steal(reinterpret_cast<PyObject*>(made));
        PyObject** values = native::cache_of(made);
        RowItems items(row);
        for (std::size_t k = 0; k < keys_.size(); ++k)
            Py_XSETREF(values[positions_[k]], items(keys_[k]).release().ptr());
        if (!native::detail::complete(made)) throw nb::python_error();
        return record;
    }

    native::Layout& own_;
    const std::vector<PyObject*>& keys_;
    std::vector<std::size_t> positions_;
};

}  // namespace korvane::bind::trade
