#pragma once
// An int's value compared with a whole number without making one: 3.12 on
// have the unstable call for a compact int; 3.11 and earlier are read by
// their digits (one at most for a value to be equal).
#include <cstdint>

#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif

namespace korvane::bind::cpython {

// True when `number`, an exact int, is `value`.
[[gnu::always_inline]] inline bool int_is(PyObject* number, std::int64_t value) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* n = reinterpret_cast<PyLongObject*>(number);
    return PyUnstable_Long_IsCompact(n) && PyUnstable_Long_CompactValue(n) == value;
#else
    auto* n = reinterpret_cast<PyLongObject*>(number);
    const Py_ssize_t size = Py_SIZE(n);  // zero may have no digit at all
    if (size == 0) return value == 0;
    return (size == 1 || size == -1) && size * std::int64_t(n->ob_digit[0]) == value;
#endif
}

}  // namespace korvane::bind::cpython

namespace korvane::bind::cpython {

// Gives `number`, an exact int that nothing else holds, the value `value`
// in place when it holds one positive digit and `value` fits one (its size
// stays); false, `number` unchanged, otherwise and where the int's layout is
// not known (3.10 to 3.14 are; not a free-threaded build, whose reference
// count may not tell).
[[gnu::always_inline]] inline bool set_one_digit(PyObject* number, std::int64_t value) {
#if PY_VERSION_HEX >= 0x030F0000 || defined(Py_GIL_DISABLED)
    return false;
#else
    if (value <= 0 || value >= (std::int64_t(1) << PyLong_SHIFT) || Py_REFCNT(number) != 1) return false;
    auto* n = reinterpret_cast<PyLongObject*>(number);
#if PY_VERSION_HEX >= 0x030C0000
    if (n->long_value.lv_tag != (std::uintptr_t(1) << 3)) return false;
    n->long_value.ob_digit[0] = static_cast<digit>(value);
#else
    if (Py_SIZE(n) != 1) return false;
    n->ob_digit[0] = static_cast<digit>(value);
#endif
    return true;
#endif
}

}  // namespace korvane::bind::cpython
