// The per-message operations called straight from their method objects,
// and order_send published for the order session.
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/order_rules.hpp"
#include "support/codec_calls.hpp"
#include "support/exceptions.hpp"
#include "support/method.hpp"
#include "trade/ordercodec/operations.hpp"

namespace korvane::bind::ordercodec {

namespace {

// The exception in flight as the Python error the codec's operations raise.
void raise_caught() {
    try {
        throw;
    } catch (const codec::QuantityError& error) {
        PyErr_SetString(PyExc_TypeError, error.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        korvane::bind::raise_caught_exception();
    }
}

// The operations called for every order, reply and fill, called the usual way
// (the codec and every argument by position), go straight to the codec; any
// other call takes nanobind's way, with its argument checks and messages.
PyTypeObject* g_codec_type = nullptr;

template <auto operation, std::size_t arguments>
PyObject* direct_call(PyObject* usual, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
    if (keywords || given != arguments + 1 || Py_TYPE(args[0]) != g_codec_type || !nb::inst_ready(args[0]))
        return PyObject_Vectorcall(usual, args, static_cast<std::size_t>(given), keywords);
    try {
        OrderCodec& codec = *nb::inst_ptr<OrderCodec>(args[0]);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return operation(codec, nb::handle(args[I + 1])...).release().ptr();
        }(std::make_index_sequence<arguments>());
    } catch (...) {
        raise_caught();
    }
    return nullptr;
}

// order_send for the order session (support/codec_calls.hpp): the usual
// call's steps and errors, its three values given without a tuple.
template <class Message>
int send_directly(PyObject* codec, Message message, PyObject** sent) {
    if (Py_TYPE(codec) != g_codec_type || !nb::inst_ready(codec)) {
        PyErr_SetString(PyExc_TypeError, "not an initialized OrderCodec");
        return -1;
    }
    try {
        korvane::bind::SentOrder made = sent_message(*nb::inst_ptr<OrderCodec>(codec), message);
        sent[0] = made.seq.release().ptr();
        sent[1] = made.frame.release().ptr();
        sent[2] = made.logged.release().ptr();
        return 0;
    } catch (...) {
        raise_caught();
    }
    return -1;
}

int send_message_directly(PyObject* codec, PyObject* message, PyObject** sent) {
    return send_directly(codec, nb::handle(message), sent);
}

int send_values_directly(PyObject* codec, PyObject* const* values, Py_ssize_t count, PyObject** sent) {
    if (count != static_cast<Py_ssize_t>(codec::kMessageFieldCount)) {
        PyErr_SetString(PyExc_TypeError, "an order message of another shape");
        return -1;
    }
    return send_directly(codec, MessageValues(values, codec::kMessageFieldCount), sent);
}

korvane::bind::CodecCalls g_codec_calls{nullptr, nullptr, send_message_directly, send_values_directly};

}  // namespace

// Publishes send_directly on the class, with the order_send it stands for.
void publish_calls(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* own = PyDict_GetItemString(type->tp_dict, "order_send");
    if (!own) throw std::runtime_error("OrderCodec has no order_send of its own");
    g_codec_calls.type = type;
    g_codec_calls.order_send = Py_NewRef(own);
    nb::setattr(cls, "__korvane_calls__", nb::capsule(&g_codec_calls, korvane::bind::kCodecCallsCapsule));
}

namespace {

PyMethodDef kDirectCalls[] = {
    {"order_send", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct_call<order_send, 1>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"parse_reply", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct_call<parse_reply, 2>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"parse_match", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(direct_call<parse_match, 2>)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
};

}  // namespace

// The method objects of the class call the direct ones; each keeps nanobind's
// function for the other calls (both kept for the life of the process).
void call_directly(nb::handle cls) {
    g_codec_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    for (PyMethodDef& def : kDirectCalls) {
        nb::object method = nb::getattr(cls, def.ml_name);
        nb::object direct = nb::steal(PyCFunction_New(&def, korvane::bind::called_function(method).ptr()));
        if (!direct.is_valid()) throw nb::python_error();
        korvane::bind::call_through(method, direct);
    }
}

}  // namespace korvane::bind::ordercodec
