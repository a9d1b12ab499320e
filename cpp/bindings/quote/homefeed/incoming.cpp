// HomeFeed's incoming frames: pushed packages to their callbacks, query
// answers to their queues. The path every pushed package takes stays in this
// one file, so nothing on it is called across files.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frames/layout.hpp"
#include "homefeed/frame.hpp"
#include "homefeed/record.hpp"
#include "quote/homefill.hpp"
#include "quote/homefeed/feed.hpp"
#include "quote/frame_bytes.hpp"
#include "support/native_fill.hpp"
#include "support/native_record.hpp"
#include "quote/incoming.hpp"
#include "quote/queries.hpp"

namespace homefeed_session {

namespace {

struct Dispatch {
    // The record types as the module namespace names them.
    std::array<korvane::bind::native::NamedRecord, homefeed::kKindCount> records{};
    std::array<korvane::bind::native::SpareRecord, homefeed::kKindCount> spares{};
    std::array<PyObject*, homefeed::kKindCount> callback_names{};
    std::array<korvane::bind::NamespaceName, homefeed::kKindCount> callbacks_seen{};
    std::array<PyObject*, homefeed::kKindCount> slot_names{};
    std::array<PyObject*, homefeed::kKindCount> queue_names{};
};
Dispatch dispatch;

PyObject* interned(std::string_view name) {
    PyObject* s = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!s) nb::raise_python_error();
    PyUnicode_InternInPlace(&s);
    return s;  // held for the life of the process
}


// The record the module namespace's class makes of a package's detail: filled
// straight from the frame, every number read on arrival (a malformed package
// fails here, before any callback sees it), while that class is still the
// native one (into the spare record of its kind, when there is one);
// otherwise the class is called with the field texts, as Python code would.
nb::object new_record(Kind kind, std::string_view detail, korvane::bind::native::SpareRecord* spare = nullptr) {
    const korvane::bind::native::NamedRecord& named = dispatch.records[std::size_t(kind)];
    nb::object type = named.named();
    if (!named.untouched(type))
        return type(korvane::bind::native::wire_texts(detail, korvane::frames::kFieldSeparator));
    PyObject* record = korvane::bind::home::fill_record(named.layout(), kind, detail, spare ? spare->take() : nullptr);
    if (!record) nb::raise_python_error();
    return nb::steal(record);
}

void handle_answer(nb::handle self, std::string_view body) {
    if (body.empty()) throw std::runtime_error("empty query answer");
    homefeed::Package package = homefeed::cut_package(body);
    if (!package.kind) return;
    std::size_t k = std::size_t(*package.kind);
    nb::handle slot_name = dispatch.slot_names[k];
    if (package.end) {
        nb::object item = nb::steal(PyObject_GetAttr(self.ptr(), slot_name.ptr()));
        if (!item.is_valid()) nb::raise_python_error();
        nb::object queue = nb::steal(PyObject_GetAttr(self.ptr(), dispatch.queue_names[k]));
        if (!queue.is_valid()) nb::raise_python_error();
        session::hand_over(self, queue, k, item);
        if (PyObject_SetAttr(self.ptr(), slot_name.ptr(), Py_None) < 0) nb::raise_python_error();
        return;
    }
    nb::object record = new_record(*package.kind, package.detail);
    if (PyObject_SetAttr(self.ptr(), slot_name.ptr(), record.ptr()) < 0) nb::raise_python_error();
}

// Every package is delivered on its own: one that fails (a malformed record,
// a callback that raises) is reported and the next one still goes out.
void handle_push(nb::handle self, std::string_view body) {
    session::PushCallbacks callbacks(self);
    homefeed::PushPackages packages(body);
    session::FrameInterrupt interrupt;
    std::string_view text;
    while (packages.next(text)) {
        if (text.empty()) {
            session::report_message_failure(self, "empty package", escaped_text_of);
            continue;
        }
        homefeed::Package package = homefeed::cut_package(text);
        if (package.end || !package.kind) continue;
        std::size_t k = std::size_t(*package.kind);
        try {
            nb::object callback = callbacks(dispatch.callback_names[k], dispatch.callbacks_seen[k]);
            if (callback.is_none()) continue;
            nb::object record = new_record(*package.kind, package.detail, &dispatch.spares[k]);
            session::deliver(callback, record);
            dispatch.spares[k].offer(record, dispatch.records[k].layout());
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) {
                interrupt.hold(std::move(e));
                continue;
            }
            session::report_message_failure(self, escaped_text_of(e.value()), escaped_text_of);
        }
    }
    interrupt.pass_on();
}

}  // namespace

void prepare_dispatch(nb::module_& m) {
    for (const auto& row : homefeed::kKindRows) {
        std::size_t k = std::size_t(row.kind);
        dispatch.callback_names[k] = interned(row.callback);
        dispatch.slot_names[k] = interned(std::string(row.prefix) + "_temp");
        dispatch.queue_names[k] = interned(row.queue);
        dispatch.records[k].bind(m, row.record.data());
    }
}


void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        homefeed::Frame frame;
        std::string error;
        bool opened = session::open_received(session::frame_bytes(message), [&](std::string_view bytes) {
            return homefeed::open_frame(bytes, frame, error);
        });
        if (!opened) throw std::runtime_error(error);
        if (frame.role == homefeed::FrameRole::Answer) handle_answer(self, frame.body);
        else if (frame.role == homefeed::FrameRole::Push) handle_push(self, frame.body);
    }, escaped_text_of);
}

}  // namespace homefeed_session
