#pragma once
// How the interpreter treats a thread that takes the GIL back once it has
// begun to finalize, by version: the exit gate (runtime/gil_release.hpp)
// acts on these and reads no version itself.
#include <Python.h>

namespace korvane::bind::cpython {

// Up to 3.13 such a thread is ended with pthread_exit, a forced unwind through
// whatever frames lie above; from 3.14 the interpreter leaves it hanging where
// it waits, and unwinds nothing (CPython gh-87135).
inline constexpr bool kEndsThreadsAtExit = PY_VERSION_HEX < 0x030E0000;

// 3.10: a daemon thread that goes on running Python as the interpreter ends
// may wake on its freed state, so every thread coming back into Python
// through the library at exit is held back, not only those the unwind could
// not pass.
inline constexpr bool kHoldsEveryThreadAtExit = PY_VERSION_HEX < 0x030B0000;

// Whether finalization has begun; without the GIL too. Public from 3.13.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

}  // namespace korvane::bind::cpython
