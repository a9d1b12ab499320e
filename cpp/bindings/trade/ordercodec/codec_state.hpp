#pragma once
// The codec's state: its tables, serial number and locks; the hold of its
// tables for one operation and of its `_lock` for a sequence number; a table
// entry filed before the rest of an operation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/order_message.hpp"
#include "cpython/thread_lock.hpp"
#include "runtime/allocation.hpp"
#include "runtime/gil_release.hpp"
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
// one (the program's code it calls may let it go), so the order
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

// A table entry filed before the rest of an operation, taken out again if the
// operation does not go through: the tables only ever hold what was applied.
class FiledEntry {
public:
    FiledEntry(nb::dict table, nb::handle key, nb::handle value) : table_(table), key_(key), value_(value) {}
    ~FiledEntry() {
        if (!value_.is_valid()) return;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        // The key's __hash__ and __eq__ run again: through run_or_park.
        PyObject* filed = korvane::bind::run_or_park([&] { return PyDict_GetItemWithError(table_.ptr(), key_.ptr()); });
        if (filed == value_.ptr() &&
            korvane::bind::run_or_park([&] { return PyDict_DelItem(table_.ptr(), key_.ptr()); }) != 0)
            korvane::bind::drop_error();
        if (!filed) korvane::bind::drop_error();
        PyErr_Restore(type, value, traceback);
    }
    void applied() { value_ = nb::handle(); }
    FiledEntry(const FiledEntry&) = delete;
    FiledEntry& operator=(const FiledEntry&) = delete;

private:
    nb::dict table_;
    nb::handle key_, value_;
};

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
        if (!give_back()) korvane::bind::drop_error();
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
        korvane::bind::drop_error();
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
