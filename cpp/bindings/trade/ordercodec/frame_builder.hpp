#pragma once
// An order's frame and its logged form: built here while the module's
// ServiceSpec is the one it imported, otherwise by whatever replaced it.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/order_frame.hpp"
#include "codec/order_message.hpp"
#include "cpython/object_layouts.hpp"
#include "trade/codec_calls.hpp"
#include "trade/ordercodec/message_texts.hpp"
#include "trade/ordercodec/module_names.hpp"
#include "trade/ordercodec/python_values.hpp"

namespace korvane::bind::trade::ordercodec {

// The frame builder this module imported, as it was when imported: while
// the module's ServiceSpec is still that class with that `msg`, the frame is
// built here directly; any replacement is called as usual.
struct FrameBuilder {
    PyObject* spec = nullptr;  // the ServiceSpec class
    PyObject* msg = nullptr;   // its own `msg` entry
};
inline FrameBuilder g_frame_builder;

inline const Name kMsg("msg"), kOrderFunction("HOMEDESK_ORDER");

inline bool builder_unchanged(nb::handle spec) {
    if (spec.ptr() != g_frame_builder.spec || !PyType_Check(spec.ptr())) return false;
    PyObject* own =
        PyDict_GetItemWithError(cpython::class_dict(reinterpret_cast<PyTypeObject*>(spec.ptr())), kMsg.get());
    return own == g_frame_builder.msg;
}

// The frame and its logged form, each written once: the frame straight into
// its Python object, the form into the caller's line after the sequence
// number (no form answered then) or else into a text of its own.
inline std::pair<nb::object, nb::object> framed(std::string_view function, std::string_view seq,
                                                const MessageTexts& message,
                                                const korvane::bind::trade::SentLine* line) {
    const codec::OrderFrame frame(function, seq, message.views());
    nb::object bytes = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(frame.frame_size())));
    if (!bytes.is_valid()) raise_current();
    char* const frame_bytes = PyBytes_AS_STRING(bytes.ptr());
    // Written as plain ASCII before it is known to be: it nearly always is.
    if (line) {
        std::string& text = *line->text;
        const std::size_t start = text.size();
        text.resize(start + seq.size() + line->between.size() + frame.plain_logged_size());
        char* const form = std::copy(line->between.begin(), line->between.end(),
                                     std::copy(seq.begin(), seq.end(), text.data() + start));
        if (frame.write(frame_bytes, form)) return {bytes, nb::object()};
        text.resize(start);
    } else {
        nb::object logged = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(frame.plain_logged_size()), 127));
        if (!logged.is_valid()) raise_current();
        if (frame.write(frame_bytes, reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(logged.ptr()))))
            return {bytes, logged};
    }
    return {bytes, str_of(frame.logged())};
}

inline std::pair<nb::object, nb::object> service_message(nb::handle seq, MessageTexts& message,
                                                         const korvane::bind::trade::SentLine* line) {
    nb::object spec = module_name(kServiceSpecName);
    nb::object function = get_attr(spec, kOrderFunction);
    if (builder_unchanged(spec) && PyUnicode_Check(function.ptr()))
        return framed(*text_view(function), *text_view(seq), message, line);
    // A replaced builder is Python code: the message's values are kept while it runs.
    message.keep();
    const std::string body = codec::order_body(message.views());
    nb::object seq_bytes = nb::steal(PyUnicode_AsUTF8String(seq.ptr()));
    if (!seq_bytes.is_valid()) raise_current();
    nb::object result =
        korvane::bind::call_or_park(get_attr(spec, kMsg), function, seq_bytes, nb::bytes(body.data(), body.size()));
    native::ReleasedAtEnd::keep(result.ptr());
    nb::object items = kept_result(python_code([&] { return PySequence_Tuple(result.ptr()); }));
    if (PyTuple_GET_SIZE(items.ptr()) != 2)
        throw nb::value_error("ServiceSpec.msg must give exactly two values: the frame and its logged form");
    return {nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1))};
}

}  // namespace korvane::bind::trade::ordercodec
