#pragma once
// The codec's state: its tables, serial number and locks, and the hold of
// its tables for one operation.
#include <cstddef>
#include <cstdint>
#include <utility>

#include <nanobind/nanobind.h>

#include "runtime/allocation.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "runtime/gil_lock.hpp"

namespace korvane::bind::trade::ordercodec {

// Raised by an operation in a child of fork on a codec whose tables a thread
// of the parent held, midway through an operation that will never finish.
[[noreturn]] inline void in_use_before_fork() {
    PyErr_SetString(PyExc_RuntimeError,
                    "the OrderCodec was made before fork() and was in use by another thread of the parent; make "
                    "a new one in the child");
    raise_current();
}

struct OrderCodec {
    nb::dict seq_data = empty_dict();        // new-order sequence number -> DOrderReply
    nb::dict new_seq_data = empty_dict();    // change-message sequence number -> DOrderReply
    nb::dict orderno_data = empty_dict();    // order number -> DOrderReply
    nb::dict match_data = empty_dict();      // execution id -> DMatchReply
    nb::dict networkid_data = empty_dict();  // network id -> DOrderReply
    // Order number -> what the broker had filled before the fill that made the
    // record filed under it, for an order the codec did not know, when more than 0.
    nb::dict filled_before = empty_dict();
    // The records whose new-order reply was applied, noted where their marks
    // no longer show it (a change sent sets them back, a held status freezes
    // them): told again, the reply finds the record here.
    nb::dict answered = empty_dict();
    std::uint64_t serial = 0;
    nb::object lock;  // `_lock`: the serial number
    nb::object beginseq;
    // The tables and the tracked records, for one whole operation. Python code
    // an operation runs midway (a key's __hash__, a replaced record type or
    // frame builder) may call the codec again on the holding thread: the inner
    // call then runs inside the operation, as it would in Python, instead of
    // waiting for itself for ever.
    GilLock tables;
    LockHolder lock_held;  // the thread holding `_lock` through CodecLock

    OrderCodec() = default;
    ~OrderCodec() { let_go(); }
    OrderCodec(const OrderCodec&) = delete;
    OrderCodec& operator=(const OrderCodec&) = delete;

    // Lets go of the tables and objects the codec holds, through run_or_park:
    // the records' finalisers are the program's code.
    void let_go() {
        PyObject* held[] = {seq_data.release().ptr(),   new_seq_data.release().ptr(),   orderno_data.release().ptr(),
                            match_data.release().ptr(), networkid_data.release().ptr(), filled_before.release().ptr(),
                            answered.release().ptr(),   lock.release().ptr(),           beginseq.release().ptr()};
        std::size_t count = 0;
        for (PyObject* object : held)
            if (object) held[count++] = object;
        native::release_values(held, count);
    }
};

// `member = value` for an attribute of the codec; what it held is released
// through run_or_park, once written.
template <class Value>
void replace_held(Value& member, Value value) {
    PyObject* old = std::exchange(member, std::move(value)).release().ptr();
    if (old) native::release_values(&old, 1);
}

// Holds the codec's tables for one operation. The GIL can change hands inside
// one (a collection run by an allocation may call Python code), so the order
// threads and the receive thread need a lock of their own; it is waited on
// without the GIL, which its holder may need to finish.
class TablesHold {
public:
    // The thread's identity read once, for the look and the mark.
    explicit TablesHold(OrderCodec& codec) : TablesHold(codec, PyThread_get_thread_ident()) {}
    ~TablesHold() {
        if (!inner_) codec_.tables.give_back();
    }
    TablesHold(const TablesHold&) = delete;
    TablesHold& operator=(const TablesHold&) = delete;

private:
    TablesHold(OrderCodec& codec, unsigned long thread) : codec_(codec), inner_(codec.tables.held_by(thread)) {
        if (inner_) return;
        // The holder left the tables half-changed in a parent: refused, not waited for.
        if (codec.tables.left_behind()) in_use_before_fork();
        codec.tables.take(thread);
    }

    OrderCodec& codec_;
    const bool inner_;  // inside an operation of this thread, which holds the tables
};

// Files an order record met first in a reply or fill under each key it has.
inline void file_untracked(OrderCodec& codec, nb::handle record, nb::handle seq, nb::handle networkid,
                           nb::handle orderno) {
    nb::object seq_key = stripped(seq);
    if (!is_empty_text(seq_key)) store(codec.seq_data, seq_key, record);
    if (!is_empty_text(networkid)) store(codec.networkid_data, networkid, record);
    store(codec.orderno_data, orderno, record);
}

// Notes what the broker had filled before the fill that made `record` for an
// order the codec did not know: a new-order reply that takes the record over
// leaves out what its order counted of that.
inline void note_filled_before(OrderCodec& codec, nb::handle orderno, long long earlier) {
    if (earlier > 0) {
        store(codec.filled_before, orderno, int_object(earlier));
    } else if (PyDict_GET_SIZE(codec.filled_before.ptr()) != 0) {
        const nb::dict table = codec.filled_before;
        if (lookup(table, orderno).is_valid()) remove(table, orderno);
    }
}

// The note of answered records is keyed by the record itself (its address,
// the record held as the value so that the address is not reused): order
// numbers play no part in it, as they play none in the marks it stands for.
inline nb::object answered_key(nb::handle record) {
    PyObject* key = PyLong_FromVoidPtr(record.ptr());
    if (!key) raise_current();
    return nb::steal(key);
}

inline void note_answered(OrderCodec& codec, nb::handle record) { store(codec.answered, answered_key(record), record); }

inline bool noted_answered(OrderCodec& codec, nb::handle record) {
    return PyDict_GET_SIZE(codec.answered.ptr()) != 0 && lookup(codec.answered, answered_key(record)).is(record);
}

// What the garbage collector sees of a codec (codec_collection.cpp).
extern PyType_Slot g_codec_slots[];

}  // namespace korvane::bind::trade::ordercodec
