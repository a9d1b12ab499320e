#pragma once
// A threading.Lock taken and given back from C++ without calling its methods,
// where the interpreter's lock object is laid out as below (up to 3.12, and
// checked against the type's size and weak-reference offset at start): a free
// lock is taken in a few instructions instead of an argument-parsing call
// (about 610 of an order's 8,700 instructions). A lock someone else holds is
// waited for through its own acquire, as before. Safe: the GIL is held, so
// no other thread reads or writes `locked` meanwhile, and the interpreter's
// lock under it is taken and released through its public calls.
#include <cstddef>

#include <Python.h>
#include <pythread.h>

namespace korvane::bind::cpython::thread_lock {

#if PY_VERSION_HEX < 0x030D0000
// The interpreter's lock object up to 3.12.
struct Layout {
    PyObject_HEAD PyThread_type_lock lock;
    PyObject* weakrefs;
    char locked;  // what lock.locked() answers
};

inline bool g_known_layout = false;

inline void check_layout(PyTypeObject* type) {
    g_known_layout = type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(Layout)) &&
                     type->tp_weaklistoffset == static_cast<Py_ssize_t>(offsetof(Layout, weakrefs));
}

// Takes `lock` when it is free; false when it is held or not known here.
inline bool try_take(PyObject* lock) {
    if (!g_known_layout) return false;
    auto* object = reinterpret_cast<Layout*>(lock);
    if (PyThread_acquire_lock_timed(object->lock, 0, 0) != PY_LOCK_ACQUIRED) return false;
    object->locked = 1;
    return true;
}

// Gives `lock` back as its release() does; a lock found free (released
// meanwhile by Python code) is left as it is. False when not known here.
inline bool give_back(PyObject* lock) {
    if (!g_known_layout) return false;
    auto* object = reinterpret_cast<Layout*>(lock);
    if (object->locked) {
        object->locked = 0;
        PyThread_release_lock(object->lock);
    }
    return true;
}
#else
inline void check_layout(PyTypeObject*) {}
inline bool try_take(PyObject*) { return false; }
inline bool give_back(PyObject*) { return false; }
#endif

}  // namespace korvane::bind::cpython::thread_lock
