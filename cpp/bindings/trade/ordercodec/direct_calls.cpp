// The per-message operations called straight from their method objects,
// and order_send published for the order session.
#include <cstddef>
#include <stdexcept>
#include <utility>

#include <nanobind/nanobind.h>

#include "cpython/object_layouts.hpp"
#include "trade/codec_calls.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/method.hpp"
#include "trade/ordercodec/operations.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

// The operations called for every order, reply and fill, called the usual way
// (the codec and every argument by position), go straight from their method
// objects to the codec; any other call takes nanobind's way, with its argument
// checks and messages.
PyTypeObject* g_codec_type = nullptr;

template <auto operation, std::size_t arguments>
PyObject* direct_call(PyObject* method, PyObject* const* args, std::size_t nargsf, PyObject* keywords) {
    if (keywords || PyVectorcall_NARGS(nargsf) != static_cast<Py_ssize_t>(arguments + 1) ||
        Py_TYPE(args[0]) != g_codec_type || !nb::inst_ready(args[0]))
        return korvane::bind::call_function(method, args, nargsf, keywords);
    CaughtFailure failure;
    try {
        OrderCodec& codec = *nb::inst_ptr<OrderCodec>(args[0]);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return operation(codec, nb::handle(args[I + 1])...).release().ptr();
        }(std::make_index_sequence<arguments>());
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return nullptr;
}

// order_send for the order session (trade/codec_calls.hpp): the usual
// call's steps and errors, its three values given without a tuple.
template <class Message>
int send_directly(PyObject* codec, Message message, const korvane::bind::trade::SentLine* line, PyObject** sent) {
    if (Py_TYPE(codec) != g_codec_type || !nb::inst_ready(codec)) {
        PyErr_SetString(PyExc_TypeError, "not an initialized OrderCodec");
        return -1;
    }
    CaughtFailure failure;
    try {
        korvane::bind::trade::SentOrder made = sent_message(*nb::inst_ptr<OrderCodec>(codec), message, line);
        sent[0] = made.seq.release().ptr();
        sent[1] = made.frame.release().ptr();
        sent[2] = made.logged.release().ptr();
        return 0;
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return -1;
}

int send_message_directly(PyObject* codec, PyObject* message, const korvane::bind::trade::SentLine* line,
                          PyObject** sent) {
    return send_directly(codec, nb::handle(message), line, sent);
}

int send_values_directly(PyObject* codec, PyObject* const* values, Py_ssize_t count,
                         const korvane::bind::trade::SentLine* line, PyObject** sent) {
    if (count != static_cast<Py_ssize_t>(codec::kMessageFieldCount)) {
        PyErr_SetString(PyExc_TypeError, "an order message of another shape");
        return -1;
    }
    return send_directly(codec, MessageValues(values, codec::kMessageFieldCount), line, sent);
}

korvane::bind::trade::CodecCalls g_codec_calls{nullptr, nullptr, send_message_directly, send_values_directly};

}  // namespace

// Publishes send_directly on the class, with the order_send it stands for.
void publish_calls(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* own = PyDict_GetItem(cpython::class_dict(type), interned<"order_send">().ptr());
    if (!own) throw std::runtime_error("OrderCodec has no order_send of its own");
    g_codec_calls.type = type;
    g_codec_calls.order_send = Py_NewRef(own);
    nb::setattr(cls, interned<"__korvane_calls__">(),
                nb::capsule(&g_codec_calls, korvane::bind::trade::kCodecCallsCapsule));
}

namespace {

struct DirectCall {
    const char* name;
    vectorcallfunc call;
};
constexpr DirectCall kDirectCalls[] = {
    {"order_send", direct_call<order_send, 1>},
    {"parse_reply", direct_call<parse_reply, 2>},
    {"parse_match", direct_call<parse_match, 2>},
};

}  // namespace

void call_directly(nb::handle cls) {
    g_codec_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    for (const DirectCall& direct : kDirectCalls)
        korvane::bind::call_first(nb::getattr(cls, interned(direct.name)), direct.call);
}

}  // namespace korvane::bind::trade::ordercodec
