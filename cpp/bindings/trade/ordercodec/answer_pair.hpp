#pragma once
// The pair parse_match answers. Its caller as a rule unpacks it and lets it
// go, so the codec keeps the last one and fills it again once nothing else
// holds it, as zip() does with its tuples: a new tuple and its release were
// about a twentieth of a fill.
#include <utility>

#include <nanobind/nanobind.h>

#include "trade/ordercodec/codec_state.hpp"
#include "trade/ordercodec/python_values.hpp"

namespace korvane::bind::ordercodec {

// A pair to answer with: the codec's last one, taken from it, while nothing
// else holds it (its old items still in it), or a new one.
inline nb::object pair_for_answer(OrderCodec& codec) {
#ifndef Py_GIL_DISABLED
    // Without a GIL another thread may take a reference meanwhile.
    if (codec.pair.is_valid() && Py_REFCNT(codec.pair.ptr()) == 1) return std::move(codec.pair);
#endif
    PyObject* pair = PyTuple_New(2);
    if (!pair) raise_current();
    return nb::steal(pair);
}

// Puts `first` and `second` in `pair` and keeps it as the codec's last. The
// items it held are let go last: that may run Python code, which may call the
// codec again and must find the pair whole and held.
inline nb::object answer(OrderCodec& codec, nb::object pair, nb::object first, nb::object second) {
    PyObject* tuple = pair.ptr();
    PyObject* old_first = PyTuple_GET_ITEM(tuple, 0);
    PyObject* old_second = PyTuple_GET_ITEM(tuple, 1);
    PyTuple_SET_ITEM(tuple, 0, first.release().ptr());
    PyTuple_SET_ITEM(tuple, 1, second.release().ptr());
    // The collector may have let go of a pair whose items it then found plain.
    if (!PyObject_GC_IsTracked(tuple)) PyObject_GC_Track(tuple);
    nb::object previous = std::exchange(codec.pair, pair);
    Py_XDECREF(old_first);
    Py_XDECREF(old_second);
    return pair;
}

}  // namespace korvane::bind::ordercodec
