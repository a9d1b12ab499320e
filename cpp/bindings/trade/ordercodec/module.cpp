// korvane.trade.ordercodec: numbers, tracks and encodes domestic order
// messages and applies replies, fills and order errors to the tracked orders.
// The rules live in cpp/core/codec; the files of this folder move values
// between them and the records. Each operation is one pass under one hold of
// the codec's tables lock (order threads and the receive thread share the
// tables and the tracked records): the native records are read and written by
// position, and only objects of other types are reached by attribute name.
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/library_entry.hpp"
#include "codec/constants.hpp"
#include "codec/order_rules.hpp"
#include "codec/reply_fields.hpp"
#include "runtime/exceptions.hpp"
#include "cpython/object_layouts.hpp"
#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "records/native_record.hpp"
#include "trade/ordercodec/codec_state.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {
namespace {

// The operations called for every order, reply and fill, called the usual way
// (the codec and every argument by position), go straight from their method
// objects to the codec; any other call takes nanobind's way, with its argument
// checks and messages.
template <auto operation, std::size_t arguments>
PyObject* direct_call(PyObject* method, PyObject* const* args, std::size_t nargsf, PyObject* keywords) {
    if (keywords || PyVectorcall_NARGS(nargsf) != static_cast<Py_ssize_t>(arguments + 1) ||
        Py_TYPE(args[0]) != g_codec_type || !nb::inst_ready(args[0]))
        return korvane::bind::call_function(method, args, nargsf, keywords);
    CaughtFailure failure;
    try {
        OrderCodec& codec = *nb::inst_ptr<OrderCodec>(args[0]);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return operation(codec, nb::handle(args[I + 1])...).release().ptr();
        }(std::make_index_sequence<arguments>());
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return nullptr;
}

struct DirectCall {
    const char* name;
    vectorcallfunc call;
};
constexpr DirectCall kDirectCalls[] = {
    {"order_send", direct_call<order_send, 1>},
    {"parse_reply", direct_call<parse_reply, 2>},
    {"parse_match", direct_call<parse_match, 2>},
};

void call_directly(nb::handle cls) {
    g_codec_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    for (const DirectCall& direct : kDirectCalls)
        korvane::bind::call_first(nb::getattr(cls, interned(direct.name)), direct.call);
}

// An attribute for what the codec holds; a new value replaces the old one
// as replace_held does.
template <class Value>
void define_held(nb::class_<OrderCodec>& cls, const char* name, Value OrderCodec::* member) {
    cls.def_prop_rw(
        name, [member](const OrderCodec& codec) { return codec.*member; },
        [member](OrderCodec& codec, Value value) { replace_held(codec.*member, std::move(value)); });
}

void define_module(nb::module_& m) {
    korvane::bind::begin_module(m);
    g_module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    korvane::bind::import_public(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.trade.homerecs");
    g_layouts.order = &native::layout_of(m.attr(interned<"DOrderReply">()));
    g_layouts.match = &native::layout_of(m.attr(interned<"DMatchReply">()));
    nb::object spec = m.attr(interned<"ServiceSpec">());
    find_frame_builder(spec);

    find_lock_methods();

    nb::class_<OrderCodec> cls(m, "OrderCodec", nb::type_slots(g_codec_slots));
    for (const codec::Constant& constant : codec::kConstants)
        cls.attr(interned(constant.name)) = str_of(constant.value);

    const auto message_fields = message_defs();
    const auto reply_fields = reply_defs(codec::kReplyFields);
    const auto fill_fields = reply_defs(codec::kFillFields);
    g_layouts.message = nested_record(m, cls, {"Send200", message_fields});
    g_layouts.reply =
        nested_record(m, cls, {"Response300", reply_fields, "回報資料", &reply_from_list, nullptr, "data: List[str]"});
    g_layouts.fill =
        nested_record(m, cls, {"Response301", fill_fields, "成回", &fill_from_list, nullptr, "data: List[str]"});
    cpython::set_class_call(g_layouts.reply->type, Guarded<reply_call, "Response300 call">::call);
    cpython::set_class_call(g_layouts.fill->type, Guarded<fill_call, "Response301 call">::call);
    // A frame's list writes only the fields whose value changed since the last record.
    g_layouts.reply->keeps_values = g_layouts.fill->keeps_values = true;

    // Found as the module loads; a lock is an object the collector tracks, made through the door.
    static PyObject* const lock_type =
        nb::object(nb::module_::import_("threading").attr(interned<"Lock">())).release().ptr();
    cls.def("__init__", [](OrderCodec* self) {
        new (self) OrderCodec();
        self->lock = call_or_park(nb::handle(lock_type)).object();  // the codec holds it from here
        self->beginseq = str_of("");
    });
    // None is an argument like any other, as in the direct calls: the
    // operation itself answers for it, whether given by position or by name.
    cls.def("order_send", &order_send, nb::arg("obj").none());
    cls.def("parse_reply", &parse_reply, nb::arg("obj").none(), nb::arg("seq").none());
    cls.def("parse_match", &parse_match, nb::arg("obj").none(), nb::arg("seq").none());
    cls.def("parse_error", &parse_error, nb::arg("returncode"), nb::arg("message"), nb::arg("seq"));
    // Neither reads the codec: the order session calls convert_to_str with itself as `self`.
    cls.def("convert_to_bytes", &convert_to_bytes, nb::arg("obj"));
    // A plain function that binds like a method: through the class any object,
    // None included, may stand as `self`.
    nb::object signing =
        nb::cpp_function(&convert_to_str, nb::arg("self").none(), nb::arg("obj"), nb::name("convert_to_str"));
    cls.attr(interned<"convert_to_str">()) = nb::steal(PyInstanceMethod_New(signing.ptr()));
    cls.def("getseq", &getseq);

    define_held(cls, "_SeqData", &OrderCodec::seq_data);
    define_held(cls, "_NewSeqData", &OrderCodec::new_seq_data);
    define_held(cls, "_ordernoData", &OrderCodec::orderno_data);
    define_held(cls, "_matchData", &OrderCodec::match_data);
    define_held(cls, "_NetWorkidData", &OrderCodec::networkid_data);
    cls.def_rw("_order_current_serial", &OrderCodec::serial);
    define_held(cls, "_lock", &OrderCodec::lock);
    define_held(cls, "_beginseq", &OrderCodec::beginseq);
    korvane::bind::finish_module(m);
    call_directly(cls);
    publish_calls(cls);
}

}  // namespace
}  // namespace korvane::bind::trade::ordercodec

NB_MODULE(ordercodec, m) { korvane::bind::trade::ordercodec::define_module(m); }
