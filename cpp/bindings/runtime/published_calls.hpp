#pragma once
// A table of C++ calls that a module publishes on one of its classes, so that
// another module calls them on that class's own objects without attribute
// look-ups or method dispatch through the interpreter in between. The table
// sits in a capsule, named for its kind, under the class's
// `__korvane_calls__`; each kind of table starts with the class it is for.
// Any other object (a replacement, a stub, a subclass) is used through its
// attributes as usual. Two tables: TCPClient's, for the calls a session makes
// on its connection, and OrderCodec's, for the order session's order_send.
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "cpython/object_layouts.hpp"
#include "runtime/names.hpp"
#include "runtime/owned.hpp"

namespace korvane::bind {

// The table of kind `Calls` (its capsule named `capsule_name`) when `object`
// is of exactly the class that published it, else null. GIL held.
template <class Calls>
const Calls* published_calls(nanobind::handle object, const char* capsule_name) {
    PyTypeObject* type = Py_TYPE(object.ptr());
    static const Calls* known = nullptr;  // a raw pointer into the publishing module, kept for the process
    if (known && known->type == type) return known;
    PyObject* capsule = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), interned<"__korvane_calls__">().ptr());
    const auto* calls = capsule && PyCapsule_IsValid(capsule, capsule_name)
                            ? static_cast<const Calls*>(PyCapsule_GetPointer(capsule, capsule_name))
                            : nullptr;
    Py_XDECREF(capsule);
    if (!calls || calls->type != type) {  // a subclass inherits the table but may change what it calls
        korvane::bind::drop_error();
        return nullptr;
    }
    known = calls;
    return calls;
}

// ---------------------------------------------------------------- TCPClient
// The calls a session makes on its TCPClient for every order, made in C++
// when the client is korvane.core.tcpclient's own TCPClient.
struct ClientCalls {
    PyTypeObject* type;  // TCPClient itself; kept by its module for the process
    // 1 when connected, 0 when not; -1 with a Python error set.
    int (*connected)(PyObject* client);
    // Writes one whole frame as client.socket.sendall(frame) does; -1 with a Python error set.
    int (*send)(PyObject* client, PyObject* frame);
};

inline constexpr const char* kClientCallsCapsule = "korvane.tcpclient.ClientCalls.v1";

// The calls of `client` when it is a TCPClient, else null. GIL held.
inline const ClientCalls* own_client_calls(nanobind::handle client) {
    return published_calls<ClientCalls>(client, kClientCallsCapsule);
}

// ---------------------------------------------------------------- OrderCodec
// The order codec's order_send, made by the order session in C++ when its
// codec is korvane.trade.ordercodec's own OrderCodec and the class still holds
// its own order_send: no method look-up, dispatch or result tuple in between.
// A replaced order_send is called by name as usual.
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
    korvane::bind::drop_error();
    return nullptr;
}

}  // namespace korvane::bind
