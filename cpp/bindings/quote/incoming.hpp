#pragma once
// The feeds' received frames, one mechanism for all three: a frame's bytes
// read in place (the first look at them made without the GIL when the frame
// is large), and per pushed record its kind's callback looked up anew, the
// record made and handed to it. What differs per feed is data: each kind's
// callback and record type (a PushTable drawn from the core's kinds table),
// and how the feed fills a record from the wire.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "quote/fixed_fill.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/namespace_names.hpp"
#include "quote/native_fill.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

// ---------------------------------------------------------------- the frame

// The bytes of a received frame, without a copy.
inline std::string_view frame_bytes(nb::handle message) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) < 0) nb::raise_python_error();
    return {data, static_cast<std::size_t>(size)};
}

// Frames larger than this are looked at with the GIL released; for smaller
// ones giving the GIL up would cost more than the look itself, and the
// transport hands over a whole read with the GIL held.
inline constexpr std::size_t kReleaseGilAbove = 64 * 1024;

// Runs `open` (which must not touch Python objects) on the frame's bytes,
// with the GIL released past that size.
template <class Open>
decltype(auto) open_received(std::string_view bytes, Open&& open) {
    if (bytes.size() > kReleaseGilAbove) {
        GilRelease release;
        return open(bytes);
    }
    return open(bytes);
}

// ---------------------------------------------------------------- the callbacks

// The push callbacks of a session, read anew for every record (a callback
// may be replaced at any time, even from inside another one): the session
// object's own dictionary first, where the session keeps its callbacks, then
// the usual attribute look-up. The dictionary's answer is remembered per name
// while the dictionary is unchanged (a callback set or replaced changes it),
// so a record of the same kind costs no probe.
class PushCallbacks {
public:
    explicit PushCallbacks(nb::handle self)
        : self_(self), fields_(nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr))) {
        if (!fields_.is_valid()) nb::raise_python_error();
    }

    // The callback named by `name` (an interned text), `seen` remembering the
    // last one found under that name; None when there is none to call.
    nb::object operator()(PyObject* name, NamespaceName& seen) const {
        PyObject* found = seen.find(fields_.ptr(), name);
        if (found) return nb::borrow(found);
        if (PyErr_Occurred()) nb::raise_python_error();
        // A subclass's property or __getattr__ is the program's code.
        PyObject* inherited = run_or_park([&] { return PyObject_GetAttr(self_.ptr(), name); });
        if (!inherited) nb::raise_python_error();
        return nb::steal(inherited);
    }

private:
    nb::handle self_;
    nb::object fields_;
};

// ---------------------------------------------------------------- the dispatch

// One pushed kind: its callback attribute and the record type it makes (an
// index into the feed's record type names).
struct PushRoute {
    const char* callback;
    std::size_t record;
};

// A feed's kinds and record types, as its core kinds table gives them.
template <std::size_t Kinds, std::size_t Records>
struct PushTable {
    std::array<PushRoute, Kinds> routes;
    std::array<const char*, Records> records;  // the record types' names in the session module
};

// The record a fill made (a new reference), or the Python error it set (null).
inline nb::object made(PyObject* record) {
    if (!record) nb::raise_python_error();
    return nb::steal(record);
}

// A feed's records from the wire to their callbacks. Its record types are
// taken as the module namespace names them: while that is still the native
// type (with the constructor it was made with), a record is filled straight
// from the wire, into the spare record of its type when there is one;
// otherwise the feed calls what the namespace names, as Python code would.
// Bound once at module set-up and kept for the life of the process.
template <std::size_t Kinds, std::size_t Records>
class PushDispatch {
public:
    using Table = PushTable<Kinds, Records>;

    explicit constexpr PushDispatch(const Table& table) : table_(table) {}

    // After the record module's names are in the module namespace; `fields`
    // gives each record's fields as the feed fills them (ImportError when the
    // record module made another).
    void bind(nb::handle module, std::vector<native::FieldDef> (*fields)(std::size_t record)) {
        for (std::size_t k = 0; k < Kinds; ++k) callbacks_[k] = interned(table_.routes[k].callback).release().ptr();
        for (std::size_t r = 0; r < Records; ++r) records_[r].bind(module, table_.records[r], fields(r));
    }

    // A record of type `record` that goes to no callback (a query's answer):
    // `fill(layout, nullptr)` makes it while the native type is named,
    // `call(type)` otherwise. Each returns the record or throws.
    template <class Fill, class Call>
    nb::object record(std::size_t record, Fill&& fill, Call&& call) const {
        const NamedRecord& named = records_[record];
        nb::object type = named.named();
        if (named.untouched(type)) return fill(named.layout(), static_cast<native::Record*>(nullptr));
        return call(type);
    }

    // A pushed record of `kind` to its callback; none is made while the
    // callback is None. `fill` is handed the spare record of the type to
    // fill, if there is one; the record delivered becomes the next spare
    // when nothing else holds it. The callback is the program's code, which
    // may let the GIL go: called through run_or_park.
    template <class Fill, class Call>
    void push(const PushCallbacks& callbacks, std::size_t kind, Fill&& fill, Call&& call) {
        nb::object callback = callbacks(callbacks_[kind], seen_[kind]);
        if (callback.is_none()) return;
        const std::size_t r = table_.routes[kind].record;
        const NamedRecord& named = records_[r];
        nb::object type = named.named();
        nb::object item = named.untouched(type) ? fill(named.layout(), spares_[r].take()) : call(type);
        PyObject* record = item.release().ptr();
        PyObject* called = callback.release().ptr();
        PyObject* record_type = type.release().ptr();
        SpareRecord& spare = spares_[r];
        const bool delivered = run_or_park([&] {
            PyObject* result = PyObject_CallOneArg(called, record);
            const bool done = result != nullptr;
            if (done) record = spare.offer(record, named.layout());
            // What the call leaves may be the last hold on an object of the
            // program's (a value it put in the record, the callback it
            // replaced itself with, the record class it put in the
            // module's namespace), whose finaliser may let the GIL go.
            Py_XDECREF(result);
            Py_XDECREF(record);
            Py_DECREF(called);
            Py_DECREF(record_type);
            return done;
        });
        if (!delivered) nb::raise_python_error();
    }

private:
    Table table_;
    std::array<PyObject*, Kinds> callbacks_{};  // interned callback names
    std::array<NamespaceName, Kinds> seen_{};
    std::array<NamedRecord, Records> records_{};
    std::array<SpareRecord, Records> spares_{};
};

}  // namespace korvane::bind::quote
