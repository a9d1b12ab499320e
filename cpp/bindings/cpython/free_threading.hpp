#pragma once
// Whether the interpreter is a free-threaded build (no GIL): then
// KORVANE_FREE_THREADED is defined, and what the GIL would order needs a lock.
#include <Python.h>

#ifdef Py_GIL_DISABLED
#define KORVANE_FREE_THREADED 1
#endif
