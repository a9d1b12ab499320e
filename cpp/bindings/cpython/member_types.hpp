#pragma once
// The member types of a PyMemberDef by the names 3.12 made public; older
// interpreters have them only under the names structmember.h gives.
#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_T_OBJECT_EX T_OBJECT_EX
#define Py_READONLY READONLY
#endif
