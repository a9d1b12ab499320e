#pragma once
// The calls a session makes on its TCPClient for every order, made in C++
// when the client is korvane.core.tcpclient's own TCPClient: no attribute
// look-ups or method dispatch through the interpreter in between. Any other
// client object (a replacement, a stub, a subclass) is used through its
// attributes as usual. The table is published on the TCPClient type.
#include <nanobind/nanobind.h>

#include "support/names.hpp"

namespace korvane::bind {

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
    PyTypeObject* type = Py_TYPE(client.ptr());
    static const ClientCalls* known = nullptr;  // a raw pointer into the TCPClient module, kept for the process
    if (known && known->type == type) return known;
    PyObject* capsule = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), name<"__korvane_calls__">().ptr());
    const auto* calls = capsule ? static_cast<const ClientCalls*>(PyCapsule_GetPointer(capsule, kClientCallsCapsule)) : nullptr;
    Py_XDECREF(capsule);
    if (!calls || calls->type != type) {  // a subclass inherits the table but may change what it calls
        PyErr_Clear();
        return nullptr;
    }
    known = calls;
    return calls;
}

}  // namespace korvane::bind
