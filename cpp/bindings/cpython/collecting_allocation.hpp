#pragma once
// Where the cyclic collector runs, by version. Up to 3.11 the allocation of
// an object it tracks (a tuple, list, dict, a record, anything made through
// tp_alloc) starts a collection on the allocating thread when the youngest
// generation is full, and the program's finalisers run right there, inside
// the caller. From 3.12 the allocation only asks for one, which the
// interpreter runs at its next check between bytecodes (CPython gh-97922).
#include <Python.h>

namespace korvane::bind::cpython {

inline constexpr bool kAllocationCollects = PY_VERSION_HEX < 0x030C0000;

}  // namespace korvane::bind::cpython
