#pragma once
// The attribute of a code object that names its function fully: the
// qualified name from 3.11, the plain name before.
#include <Python.h>

namespace korvane::bind::cpython {

inline constexpr const char* kCodeNameAttribute = PY_VERSION_HEX >= 0x030B0000 ? "co_qualname" : "co_name";

}  // namespace korvane::bind::cpython
