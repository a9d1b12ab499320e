#pragma once
// The order codec's order_send, made by the order session in C++ when its
// codec is korvane.trade.ordercodec's own OrderCodec and the class still holds
// its own order_send: no method look-up, dispatch or result tuple in between.
// Any other codec object (a replacement, a subclass), or a replaced
// order_send, is called by name as usual. The table is published on the
// OrderCodec type (see runtime/published_calls.hpp).
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "cpython/object_layouts.hpp"
#include "runtime/names.hpp"
#include "runtime/published_calls.hpp"

namespace korvane::bind::trade {

// What order_send answers: the sequence number, the frame and its logged
// form; no logged form when it went into the caller's line (see SentLine).
struct SentOrder {
    nanobind::object seq, frame, logged;
};

// The caller's log line, into which the codec writes the sequence number,
// `between` and the logged form, after what the line holds, when it frames
// the message itself and the form is plain ASCII (nearly always): the form is
// then written once, in the frame's pass, and no text is made for it.
struct SentLine {
    std::string* text;
    std::string_view between;
};

struct CodecCalls {
    PyTypeObject* type;    // OrderCodec itself; kept by its module for the process
    PyObject* order_send;  // the class's own order_send, referenced for the process
    // order_send(message)'s sequence number, frame and logged form, each a new
    // reference in sent[0..2], the form null when it went into `line`; -1
    // with a Python error set.
    int (*send)(PyObject* codec, PyObject* message, const SentLine* line, PyObject** sent);
    // The same for a message of the class's own Send200 never made: its
    // `count` values in field order, borrowed for the call.
    int (*send_values)(PyObject* codec, PyObject* const* values, Py_ssize_t count, const SentLine* line,
                       PyObject** sent);
};

inline constexpr const char* kCodecCallsCapsule = "korvane.ordercodec.CodecCalls.v3";

// The calls of `codec` when it is an OrderCodec whose class holds its own
// order_send, else null. GIL held.
inline const CodecCalls* own_codec_calls(nanobind::handle codec) {
    const CodecCalls* calls = published_calls<CodecCalls>(codec, kCodecCallsCapsule);
    if (!calls) return nullptr;
    PyObject* held = PyDict_GetItemWithError(cpython::class_dict(calls->type), interned<"order_send">().ptr());
    if (held == calls->order_send) return calls;
    PyErr_Clear();
    return nullptr;
}

}  // namespace korvane::bind::trade
