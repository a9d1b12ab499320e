#pragma once
// The codec's `_lock` and the sequence numbers it guards.
#include <algorithm>

#include <nanobind/nanobind.h>

#include "codec/order_message.hpp"
#include "runtime/gil_release.hpp"
#include "trade/ordercodec/codec_state.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "cpython/thread_lock.hpp"

namespace korvane::bind::trade::ordercodec {

// threading.Lock's own acquire and release, taken from its type once (the
// type cannot change): a lock of that type is called through them without a
// look-up by name; any other object stored as `_lock` is called by name.
struct LockMethods {
    PyTypeObject* type = nullptr;
    PyObject* acquire = nullptr;
    PyObject* release = nullptr;
};
inline LockMethods g_lock_methods;  // kept for the life of the process

inline void find_lock_methods() {
    nb::object lock = nb::module_::import_("threading").attr(interned<"Lock">())();
    nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(lock.ptr()));
    g_lock_methods.type = reinterpret_cast<PyTypeObject*>(nb::borrow(type).release().ptr());
    g_lock_methods.acquire = nb::getattr(type, interned<"acquire">()).release().ptr();
    g_lock_methods.release = nb::getattr(type, interned<"release">()).release().ptr();
    cpython::thread_lock::check_layout(g_lock_methods.type);
}

// Holds the codec's `_lock` (a threading.Lock, which waits without the GIL).
class CodecLock {
public:
    explicit CodecLock(OrderCodec& codec) : codec_(codec), inner_(codec.lock_held.by(PyThread_get_thread_ident())) {
        if (inner_) return;
        lock_ = codec.lock;
        if (codec.lock_held.left_behind()) give_back_left_behind();
        if (!(is_thread_lock() && cpython::thread_lock::try_take(lock_.ptr()))) {
            static const Name acquire("acquire");
            PyObject* result = call(g_lock_methods.acquire, acquire);
            if (!result) raise_current();
            Py_DECREF(result);
        }
        codec.lock_held.taken_by(PyThread_get_thread_ident());
    }
    ~CodecLock() {
        if (inner_) return;
        codec_.lock_held.left();
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (!give_back()) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    CodecLock(const CodecLock&) = delete;
    CodecLock& operator=(const CodecLock&) = delete;

private:
    bool is_thread_lock() const { return Py_TYPE(lock_.ptr()) == g_lock_methods.type; }

    // As its release() does; false with the error set when that fails.
    bool give_back() const {
        if (is_thread_lock() && cpython::thread_lock::give_back(lock_.ptr())) return true;
        static const Name release("release");
        PyObject* result = call(g_lock_methods.release, release);
        Py_XDECREF(result);
        return result != nullptr;
    }

    // In a child of fork, for a thread of the parent that held the lock: what
    // it guards, the sequence number, is whole (it changes only with the
    // tables held too, and with no Python code run in between).
    void give_back_left_behind() {
        codec_.lock_held.left();
        if (give_back()) return;
        PyErr_Clear();
        in_use_before_fork();
    }

    // The lock waits without the GIL: through run_or_park.
    PyObject* call(PyObject* method, const Name& name) const {
        PyObject* lock = lock_.ptr();
        return korvane::bind::run_or_park([&] {
            if (Py_TYPE(lock) == g_lock_methods.type) return PyObject_Vectorcall(method, &lock, 1, nullptr);
            return PyObject_CallMethodNoArgs(lock, name.get());
        });
    }

    OrderCodec& codec_;
    const bool inner_;  // inside an operation of this thread, which holds the lock
    nb::object lock_;
};

// The next sequence number; the caller holds the lock.
inline nb::object next_seq(OrderCodec& codec) {
    ++codec.serial;
    // A prefix that is not text would go on the wire in its printed form.
    const auto prefix = text_view(codec.beginseq);
    if (!prefix) throw nb::type_error("the sequence prefix _beginseq is not a text");
    if (!PyUnicode_IS_COMPACT_ASCII(codec.beginseq.ptr())) return str_of(codec::sequence_number(*prefix, codec.serial));
    // The usual ASCII prefix: the number written straight into its str.
    const codec::SerialDigits digits(codec.serial);
    nb::object seq = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(prefix->size() + digits.text().size()), 127));
    if (!seq.is_valid()) raise_current();
    char* out = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(seq.ptr()));
    std::copy(digits.text().begin(), digits.text().end(), std::copy(prefix->begin(), prefix->end(), out));
    return seq;
}

inline nb::object getseq(OrderCodec& codec) {
    const CodecLock hold(codec);
    return next_seq(codec);
}

}  // namespace korvane::bind::trade::ordercodec
