#pragma once
// What the interpreter does, by version and build, where the library must act
// on it: how it treats threads at exit,
// whether it has a GIL, how a code object names its function. The callers act
// on these and read no version themselves.
#include <Python.h>

#include <dlfcn.h>
#include <link.h>

#include <cstddef>

// Whether the interpreter is a free-threaded build (no GIL): then
// KORVANE_FREE_THREADED is defined, and what the GIL would order needs a lock.
#ifdef Py_GIL_DISABLED
#define KORVANE_FREE_THREADED 1
#endif

namespace korvane::bind::cpython {

// How the interpreter treats a thread that takes the GIL back once it has
// begun to finalize; the exit gate (runtime/gil_release.hpp) acts on these.

// Up to 3.13 such a thread is ended with pthread_exit, a forced unwind through
// whatever frames lie above; from 3.14 the interpreter leaves it hanging where
// it waits, and unwinds nothing (CPython gh-87135).
inline constexpr bool kEndsThreadsAtExit = PY_VERSION_HEX < 0x030E0000;

// 3.10: finalization ends by freeing the interpreter's state while a daemon
// thread may still wait for the GIL, and such a thread reads that state when
// its wait times out (from 3.11 the main interpreter's state is static). The
// GIL's lock and conditions lie in the runtime's static state, below.
inline constexpr bool kFreesStateUnderGilWaiters = PY_VERSION_HEX < 0x030B0000;

// Where the runtime's static state (_PyRuntime) lies: its address and size
// as the interpreter's symbol table gives them; empty where it gives none.
struct Extent {
    const void* begin = nullptr;
    std::size_t size = 0;
};
inline Extent runtime_state() {
    void* address = dlsym(RTLD_DEFAULT, "_PyRuntime");
    Dl_info info;
    void* symbol = nullptr;
    if (!address || !dladdr1(address, &info, &symbol, RTLD_DL_SYMENT) || !symbol) return {};
    return {address, static_cast<const ElfW(Sym)*>(symbol)->st_size};
}

// The pending Python error taken off the thread, as new references (null
// where none): the exception from 3.12, its type, value and traceback before.
struct TakenError {
    PyObject* parts[3] = {nullptr, nullptr, nullptr};
};
inline TakenError take_error() {
    TakenError taken;
#if PY_VERSION_HEX >= 0x030C0000
    taken.parts[0] = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&taken.parts[0], &taken.parts[1], &taken.parts[2]);
#endif
    return taken;
}

// Whether finalization has begun; without the GIL too. Public from 3.13.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// The attribute of a code object that names its function fully: the
// qualified name from 3.11, the plain name before.
inline constexpr const char* kCodeNameAttribute = PY_VERSION_HEX >= 0x030B0000 ? "co_qualname" : "co_name";

}  // namespace korvane::bind::cpython
