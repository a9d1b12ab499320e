#pragma once
// The feeds' received frames, one mechanism for all three: the session's
// frame handler, a frame's bytes read in place (the first look at them made
// without the GIL when the frame is large), and per pushed record its kind's
// callback looked up anew, the record made and handed to it. What differs
// per feed is data: each kind's callback and record type (a PushTable drawn
// from the core's kinds table), and how the feed fills a record from the wire
// (quote/wire_fill.hpp, and the feed's fill).
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "quote/wire_fill.hpp"
#include "records/native_record.hpp"
#include "runtime/allocation.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"
#include "runtime/namespace_names.hpp"
#include "runtime/text.hpp"
#include "session/class.hpp"
#include "text/fields.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

// ---------------------------------------------------------------- the handler

// A session's handler of received frames, which the transport calls once a
// frame: the usual call (the frame by position) goes straight to the
// handler, without nanobind's matching of arguments, a fixed cost that a
// frame of one package paid in full; any other call takes nanobind's way,
// with its argument checks and messages.
using FrameHandler = void (*)(nb::handle self, nb::handle message);

namespace detail {

template <FrameHandler Handle>
PyObject* handle_frame(PyObject* method, PyObject* const* args, size_t nargsf, PyObject* keywords) {
    if (keywords || PyVectorcall_NARGS(nargsf) != 2) return call_function(method, args, nargsf, keywords);
    CaughtFailure failure;
    try {
        Handle(args[0], args[1]);
        Py_RETURN_NONE;
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return nullptr;
}

}  // namespace detail

// Defines `name` of `cls` as the frame handler `Handle`, taking `message`.
template <FrameHandler Handle>
void def_frame_handler(session::SessionClass& cls, const char* name) {
    cls.def(name, Handle, nb::arg("message").none());
    const nb::object& type = cls.type();
    std::string qualname = nb::cast<std::string>(type.attr(interned<"__qualname__">())) + "." + name;
    nb::object method =
        make_method(nb::handle(type.attr(interned<"__dict__">()))[name], qualname, Annotations::Undeclared);
    call_first(method, &detail::handle_frame<Handle>);
    nb::setattr(type, interned(name), method);
}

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
        : self_(self), fields_(Owned::steal(PyObject_GenericGetDict(self.ptr(), nullptr))) {
        if (!fields_.is_valid()) nb::raise_python_error();
    }

    // The callback named by `name` (an interned text), `seen` remembering the
    // last one found under that name; None when there is none to call.
    Owned operator()(PyObject* name, NamespaceName& seen) const {
        PyObject* found = seen.find(fields_.ptr(), name);
        if (found) return nb::borrow(found);
        if (PyErr_Occurred()) nb::raise_python_error();
        // A subclass's property or __getattr__ is the program's code.
        return parked([&] { return PyObject_GetAttr(self_.ptr(), name); });
    }

private:
    nb::handle self_;
    Owned fields_;  // a callback may replace the session's dictionary: this may be its last holder
};

// ---------------------------------------------------------------- the record types

// The CMake target that builds module `name` ("korvane.quote.sdata" is korvane_mod_quote_sdata).
inline std::string module_target(std::string name) {
    constexpr std::string_view package = "korvane.";
    if (name.starts_with(package)) name.erase(0, package.size());
    for (char& c : name)
        if (c == '.') c = '_';
    return "korvane_mod_" + name;
}

// ImportError unless the record type `name` of `layout`, which another module
// made, has `fields`, the fields `module` fills: modules built from two
// versions of a field table would write past the record's end. Names both
// modules and what to build again.
inline void require_fields(nb::handle module, const char* name, const native::Layout& layout,
                           std::span<const native::FieldDef> fields) {
    const std::size_t has = layout.fields.size();
    std::size_t same = 0;
    while (same < has && same < fields.size() && std::string_view(layout.fields[same].name) == fields[same].name &&
           layout.fields[same].type == fields[same].type)
        ++same;
    if (same == has && same == fields.size()) return;
    std::string filler = nb::cast<std::string>(module.attr(interned<"__name__">()));
    std::string maker =
        nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(layout.type)).attr(interned<"__module__">()));
    // In the order the modules are named: "28 fields and 27; field 3: serial and status_note".
    std::string difference = std::to_string(fields.size()) + " fields and " + std::to_string(has);
    if (same < fields.size() && same < has) {
        difference += "; field " + std::to_string(same) + ": " + fields[same].name + " and " + layout.fields[same].name;
        if (std::string_view(fields[same].name) == layout.fields[same].name) difference += ", typed otherwise";
    }
    std::string error = filler + " and " + maker + " were built from different field tables of " + name + " (" +
                        difference + "): build both again (make install, or cmake --build build/wheel --target " +
                        module_target(filler) + " " + module_target(maker) + ")";
    throw nb::import_error(error.c_str());
}

// A native record type as a session module's namespace names it. While the
// namespace still names that type, with the constructor it was made with, the
// session fills its records straight from the wire; otherwise it calls what
// the namespace names, as Python code would. Kept for the life of the process.
class NamedRecord {
public:
    // `fields`: the record as this module fills it.
    void bind(nb::handle module, const char* name, std::span<const native::FieldDef> fields) {
        layout_ = &native::layout_of(module.attr(interned(name)));
        require_fields(module, name, *layout_, fields);
        namespace_ = Py_NewRef(PyModule_GetDict(module.ptr()));
        name_ = interned(name).release().ptr();
    }

    native::Layout& layout() const { return *layout_; }

    // What the namespace names now.
    Owned named() const {
        PyObject* found = found_.find(namespace_, name_);
        if (found) return nb::borrow(found);
        if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "module has no attribute '%U'", name_);
        throw nb::python_error();
    }

    bool untouched(nb::handle named) const { return native::is_untouched(*layout_, named); }

private:
    native::Layout* layout_ = nullptr;
    PyObject* namespace_ = nullptr;
    PyObject* name_ = nullptr;
    mutable NamespaceName found_;
};

// The fields of a package text as a list of str, for a record class a user put in place of the native one.
inline nb::list wire_texts(std::string_view text, char separator) {
    nb::list texts = empty_list();
    text::FieldCursor fields(text, separator);
    for (std::size_t n = text::count_fields(text, separator); n > 0; --n) texts.append(str_of(fields.next()));
    return texts;
}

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
    Owned record(std::size_t record, Fill&& fill, Call&& call) const {
        const NamedRecord& named = records_[record];
        Owned type = named.named();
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
        Owned callback = callbacks(callbacks_[kind], seen_[kind]);
        if (callback.is_none()) return;
        const std::size_t r = table_.routes[kind].record;
        const NamedRecord& named = records_[r];
        Owned type = named.named();
        Owned item = named.untouched(type) ? Owned(fill(named.layout(), spares_[r].take())) : Owned(call(type));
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
