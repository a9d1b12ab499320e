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
#include "trade/codec_calls.hpp"
#include "trade/ordercodec/message_texts.hpp"
#include "trade/ordercodec/module_names.hpp"
#include "trade/ordercodec/python_values.hpp"

namespace korvane::bind::ordercodec {

// The frame builder this module imported, as it was when imported: while
// the module's ServiceSpec is still that class with that `msg`, the frame is
// built here directly; any replacement is called as usual.
struct FrameBuilder {
    PyObject* spec = nullptr;  // the ServiceSpec class
    PyObject* msg = nullptr;   // its own `msg` entry
    // What was found the last time the class was looked at: its version and
    // its order function code (kept), valid while the version stays.
    unsigned int version = 0;
    PyObject* function = nullptr;
};
inline FrameBuilder g_frame_builder;

inline const Name kMsg("msg"), kOrderFunction("HOMEDESK_ORDER");

inline bool builder_unchanged(nb::handle spec) {
    if (spec.ptr() != g_frame_builder.spec || !PyType_Check(spec.ptr())) return false;
    PyObject* own = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(spec.ptr())->tp_dict, kMsg.get());
    return own == g_frame_builder.msg;
}

// The interpreter's version of a class's attributes: it changes whenever an
// attribute of the class or of a base is set or deleted. 0 when it has none.
inline unsigned int attributes_version(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    return type->tp_version_tag;
#else
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
#endif
}

// The order function code while the imported ServiceSpec builds frames and
// nothing of it changed since it was last looked at; null otherwise. The
// class is a plain class of `type`, so its attributes are what its version says.
inline PyObject* known_function(nb::handle spec) {
    if (spec.ptr() != g_frame_builder.spec || Py_TYPE(spec.ptr()) != &PyType_Type) return nullptr;
    const unsigned int version = attributes_version(reinterpret_cast<PyTypeObject*>(spec.ptr()));
    return version != 0 && version == g_frame_builder.version ? g_frame_builder.function : nullptr;
}

// Notes the function code found on the imported ServiceSpec at its present version.
inline void remember_function(nb::handle spec, nb::handle function) {
    if (spec.ptr() != g_frame_builder.spec || Py_TYPE(spec.ptr()) != &PyType_Type) return;
    auto* type = reinterpret_cast<PyTypeObject*>(spec.ptr());
#if PY_VERSION_HEX >= 0x030C0000
    PyUnstable_Type_AssignVersionTag(type);
#endif
    Py_XSETREF(g_frame_builder.function, Py_NewRef(function.ptr()));  // kept for the life of the process
    g_frame_builder.version = attributes_version(type);
}

// The frame and its logged form, each written once: the frame straight into
// its Python object, the form into the caller's line after the sequence
// number (no form answered then) or else into a text of its own.
inline std::pair<nb::object, nb::object> framed(std::string_view function, std::string_view seq,
                                                const MessageTexts& message, const korvane::bind::SentLine* line) {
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
                                                         const korvane::bind::SentLine* line) {
    nb::object spec = module_name(kServiceSpecName);
    if (PyObject* function = known_function(spec))
        return framed(korvane::bind::utf8_view(function), *text_view(seq), message, line);
    nb::object function = get_attr(spec, kOrderFunction);
    if (builder_unchanged(spec) && PyUnicode_Check(function.ptr())) {
        auto frame = framed(*text_view(function), *text_view(seq), message, line);
        // Any other text could be given by a descriptor, anew on each look-up.
        if (PyUnicode_CheckExact(function.ptr())) remember_function(spec, function);
        return frame;
    }
    // A replaced builder is Python code: the message's values are kept while it runs.
    message.keep();
    const std::string body = codec::order_body(message.views());
    nb::object seq_bytes = nb::steal(PyUnicode_AsUTF8String(seq.ptr()));
    if (!seq_bytes.is_valid()) raise_current();
    nb::object result = get_attr(spec, kMsg)(function, seq_bytes, nb::bytes(body.data(), body.size()));
    nb::object items = nb::steal(PySequence_Tuple(result.ptr()));
    if (!items.is_valid()) raise_current();
    if (PyTuple_GET_SIZE(items.ptr()) != 2)
        throw nb::value_error("ServiceSpec.msg must give exactly two values: the frame and its logged form");
    return {nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1))};
}

}  // namespace korvane::bind::ordercodec
