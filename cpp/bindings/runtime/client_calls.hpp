#pragma once
// The calls a session makes on its TCPClient for every order, made in C++
// when the client is korvane.core.tcpclient's own TCPClient: no attribute
// look-ups or method dispatch through the interpreter in between. Any other
// client object (a replacement, a stub, a subclass) is used through its
// attributes as usual. The table is published on the TCPClient type
// (see published_calls.hpp).
#include <nanobind/nanobind.h>

#include "runtime/published_calls.hpp"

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
    return published_calls<ClientCalls>(client, kClientCallsCapsule);
}

}  // namespace korvane::bind
