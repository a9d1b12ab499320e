#pragma once
// The codec marks the order a change message concerns (pending status, marks,
// a new price) when it numbers the message, before the frame is written. A
// frame that never went out must not leave that mark: the order's record,
// which the user holds and which later changes copy their values from, goes
// back to what it was, unless something else (a reply on the receive thread)
// changed it meanwhile. The record and the codec may be the program's own
// objects: every look-up and write is its code, called through run_or_park.
#include <array>
#include <cstddef>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"
#include "records/released_later.hpp"

namespace korvane::bind::trade {

namespace nb = nanobind;

class UnsentChange {
public:
    // The order that `orderno` names in the codec's order table, before numbering.
    UnsentChange(nb::handle codec, nb::handle orderno) {
        const nb::object table =
            nb::steal(run_or_park([&] { return PyObject_GetAttr(codec.ptr(), interned<"_ordernoData">().ptr()); }));
        if (!table.is_valid()) nb::raise_python_error();
        record_ = call_method<"get">(table, orderno);
        if (!record_.is_none()) before_ = fields();
    }
    // The values kept may hold the last references to the old ones, whose
    // finalisers are the program's code.
    ~UnsentChange() {
        PyObject* held[2 * kCount + 1];
        std::size_t count = 0;
        for (Fields* kept : {&before_, &after_})
            for (nb::object& value : *kept)
                if (value.is_valid()) held[count++] = value.release().ptr();
        held[count++] = record_.release().ptr();
        native::release_values(held, count);
    }
    UnsentChange(const UnsentChange&) = delete;
    UnsentChange& operator=(const UnsentChange&) = delete;

    // After numbering: what the codec set.
    void numbered() {
        if (record_.is_none()) return;
        after_ = fields();
        numbered_ = true;
    }

    // The frame was not written.
    void take_back() const {
        if (!numbered_) return;
        const Fields now = fields();
        for (std::size_t i = 0; i < now.size(); ++i)
            if (!now[i].is(after_[i])) return;
        for (std::size_t i = 0; i < kCount; ++i) {
            const int done = run_or_park([&] {
                return before_[i].is_valid() ? PyObject_SetAttr(record_.ptr(), names()[i].ptr(), before_[i].ptr())
                                             : PyObject_DelAttr(record_.ptr(), names()[i].ptr());
            });
            if (done < 0) nb::raise_python_error();
        }
    }

private:
    static constexpr std::size_t kCount = 7;
    using Fields = std::array<nb::object, kCount>;

    // Every field a cancel, reduction or price change may set.
    static const std::array<nb::handle, kCount>& names() {
        static const std::array<nb::handle, kCount> fields{
            interned<"rawstatus">(), interned<"statuscode">(),     interned<"orderstatus">(), interned<"note">(),
            interned<"ordertype">(), interned<"ordercondition">(), interned<"price">(),
        };
        return fields;
    }

    // The fields' values; an absent one is held as no object.
    Fields fields() const {
        Fields values;
        for (std::size_t i = 0; i < kCount; ++i) {
            PyObject* value = run_or_park([&] { return PyObject_GetAttr(record_.ptr(), names()[i].ptr()); });
            if (!value) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) nb::raise_python_error();
                PyErr_Clear();
            }
            values[i] = nb::steal(value);
        }
        return values;
    }

    nb::object record_;
    Fields before_, after_;
    bool numbered_ = false;
};

}  // namespace korvane::bind::trade
