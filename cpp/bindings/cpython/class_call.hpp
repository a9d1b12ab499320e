#pragma once
// What calling a class runs: the interpreter calls a class through its
// tp_vectorcall when set, as it does for its own built-in types. Set on a
// class made here right after it is made; a subclass does not inherit it and
// is called through type.__call__ as usual.
#include <Python.h>

namespace korvane::bind::cpython {

inline void set_class_call(PyTypeObject* type, vectorcallfunc call) { type->tp_vectorcall = call; }

}  // namespace korvane::bind::cpython
