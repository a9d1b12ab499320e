// What the garbage collector sees of a codec.
#include <nanobind/nanobind.h>

#include "runtime/library_entry.hpp"
#include "trade/ordercodec/codec_state.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

// The tracked records may hold the caller's own values, which may lead back
// to the codec (through the session that owns it): the collector must see
// what the codec holds to free such a cycle.
int codec_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    const OrderCodec& codec = *nb::inst_ptr<OrderCodec>(self);
    for (const nb::dict* table : {&codec.seq_data, &codec.new_seq_data, &codec.orderno_data, &codec.match_data,
                                  &codec.networkid_data, &codec.filled_before, &codec.answered})
        Py_VISIT(table->ptr());
    Py_VISIT(codec.lock.ptr());
    Py_VISIT(codec.beginseq.ptr());
    return 0;
}

// A codec found in a garbage cycle lets its tables go; it stays usable, empty.
int codec_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    OrderCodec& codec = *nb::inst_ptr<OrderCodec>(self);
    for (nb::dict* table : {&codec.seq_data, &codec.new_seq_data, &codec.orderno_data, &codec.match_data,
                            &codec.networkid_data, &codec.filled_before, &codec.answered})
        replace_held(*table, empty_dict());
    return 0;
}

}  // namespace

PyType_Slot g_codec_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(codec_traverse)},
                               {Py_tp_clear, reinterpret_cast<void*>(Guarded<codec_clear, "OrderCodec clear">::call)},
                               {0, nullptr}};

}  // namespace korvane::bind::trade::ordercodec
