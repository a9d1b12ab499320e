// order_send: numbers an order message, frames it and tracks its order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/order_tracking.hpp"
#include "trade/ordercodec/clock_texts.hpp"
#include "trade/ordercodec/codec_lock.hpp"
#include "trade/ordercodec/frame_builder.hpp"
#include "trade/ordercodec/message_texts.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/record_copies.hpp"
#include "trade/ordercodec/records.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

// Where each field of a new order's record comes from, when made in one pass:
// a value of this order (a message field or one of kOrderValues), or one that
// is the same for every order (a starting value or a constant).
enum OrderValue : std::uint8_t {
    kSeqValue = codec::kMessageFieldCount,
    kTimeOfDay,
    kStamp,
    kTradeDate,
    kZero,
    kOrderValueCount,
    kSameForAll = kOrderValueCount
};

constexpr auto kNewOrderSourcesByField = [] {
    std::array<std::uint8_t, codec::kOrderReplyFields.size()> sources{};
    sources.fill(kSameForAll);
    for (const auto& copies : {std::span<const Copy>(kNewOrderFromMessage), std::span<const Copy>(kNewOrderSources),
                               std::span<const Copy>(kNewOrderLogin)})
        for (const Copy& copy : copies) sources[copy.target] = static_cast<std::uint8_t>(copy.source);
    sources[order_index("seq")] = kSeqValue;
    sources[order_index("ordertime")] = kTimeOfDay;
    sources[order_index("mdate")] = kStamp;
    sources[order_index("tradedate")] = kTradeDate;
    for (std::size_t field : {order_index("matchqty"), order_index("nomatchqty"), order_index("delqty")})
        sources[field] = kZero;
    return sources;
}();

// The values a new order's record shares with every other: the starting
// values, and the constants of a sent order (kept for the life of the process).
const std::array<PyObject*, codec::kOrderReplyFields.size()>& same_for_all_orders() {
    static auto& made = *new std::array<PyObject*, codec::kOrderReplyFields.size()>{};
    if (!made[0]) {
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = g_layouts.order->defaults[i];
        made[order_index("statuscode")] = constant_text(codec::kStart).ptr();
        made[order_index("orderstatus")] = constant_text(codec::kOrdering).ptr();
        made[order_index("rawstatus")] = constant_text(codec::kSentMark).ptr();
    }
    return made;
}

// A new order's native record, its values not given yet, while DOrderReply is
// the module's own type; invalid otherwise.
nb::object allocate_new_order() {
    native::Layout& layout = *g_layouts.order;
    if (!native::is_untouched(layout, module_name(kOrderReplyName))) return nb::object();
    native::Record* record = native::allocate_values(layout);
    if (!record) raise_current();
    return nb::steal(reinterpret_cast<PyObject*>(record));
}

// True when the message's execution type is a new order's: its record is
// then made before the message is read. Read only from the module's own
// message record, or from the values of one never made.
bool new_order_exectype(PyObject* exectype) { return exectype && equals_text(exectype, codec::kNewOrder); }

bool new_order_message(nb::handle object) {
    const Message message = message_of(object);
    return message.record() && new_order_exectype(native::cache_of(message.record())[message_index("exectype")]);
}
bool new_order_message(MessageValues values) { return new_order_exectype(values[message_index("exectype")]); }

// Gives a new order's native record every value in one pass, each once.
void fill_new_order(nb::handle made, const MessageTexts& message, nb::handle seq, const ClockTexts& clock) {
    const auto& same = same_for_all_orders();
    const nb::object zero = int_object(0);
    std::array<PyObject*, kOrderValueCount> given;
    for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) given[i] = message[i].ptr();
    given[kSeqValue] = seq.ptr();
    given[kTimeOfDay] = clock.time_of_day.ptr();
    given[kStamp] = clock.stamp.ptr();
    given[kTradeDate] = clock.trade_date.ptr();
    given[kZero] = zero.ptr();
    native::Record* record = native::as_record(made.ptr());
    PyObject** values = native::cache_of(record);
    for (std::size_t i = 0; i < kNewOrderSourcesByField.size(); ++i) {
        const std::uint8_t source = kNewOrderSourcesByField[i];
        PyObject* const value = source == kSameForAll ? same[i] : given[source];
        values[i] = Py_NewRef(value);
        // A message field may hold any object, which could lead back to the record.
        if (source < codec::kMessageFieldCount) native::detail::track_if_needed(record, value);
    }
}

// Tracks a new order in `made` when that is a native record made for it;
// otherwise makes its record as the module's DOrderReply says.
void track_new_order(OrderCodec& codec, MessageTexts& message, nb::handle seq, nb::handle made) {
    if (made.is_valid()) {
        fill_new_order(made, message, seq, g_clock.now());
        return store(codec.seq_data, seq, made);
    }
    // A replaced record type is Python code.
    message.keep();
    nb::object object = new_order_record();
    const Order record = order_of(object);
    const ClockTexts& clock = g_clock.now();
    record.set(order_index("seq"), seq);
    record.set(order_index("ordertime"), clock.time_of_day);
    record.set(order_index("mdate"), clock.stamp);
    copy_fields(record, message, kNewOrderFromMessage);
    nb::object zero = int_object(0);
    for (std::size_t field : {order_index("matchqty"), order_index("nomatchqty"), order_index("delqty")})
        record.set(field, zero);
    record.set_constant(order_index("statuscode"), codec::kStart);
    record.set_constant(order_index("orderstatus"), codec::kOrdering);
    copy_fields(record, message, kNewOrderSources);
    record.set(order_index("tradedate"), clock.trade_date);
    copy_fields(record, message, kNewOrderLogin);
    record.set_constant(order_index("rawstatus"), codec::kSentMark);
    store(codec.seq_data, seq, object);
}

// True when the order's marks show its new-order reply ("2"). A record
// without marks (a caller's own object) shows nothing: sending a change to it
// never needed them.
bool marks_show_reply(const Order& record) {
    nb::object marks;
    if (native::Record* native_record = record.record()) {
        marks = nb::borrow(native::cache_of(native_record)[order_index("rawstatus")]);
    } else {
        PyObject* value = python_code(
            [&] { return PyObject_GetAttr(record.object().ptr(), kOrderNames[order_index("rawstatus")].get()); });
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_current();
            PyErr_Clear();
            return false;
        }
        marks = nb::steal(value);
    }
    const auto text = marks.is_valid() ? text_view(marks) : std::nullopt;
    return text && text->find('2') != std::string_view::npos;
}

void track_change(OrderCodec& codec, const codec::PendingChange& change, nb::handle object, const MessageTexts& message,
                  nb::handle seq) {
    const Order record = order_of(object);
    if (change.resets_marks) {
        // The marks set back no longer show the new-order reply: noted, the
        // reply told again still changes nothing.
        if (marks_show_reply(record)) note_answered(codec, object);
        record.set_constant(order_index("rawstatus"), codec::kSentMark);
    }
    if (change.reprices) copy_fields(record, message, kRepricedFromMessage);
    record.set_constant(order_index("statuscode"), change.statuscode);
    record.set_constant(order_index("orderstatus"), change.orderstatus);
    record.set(order_index("note"), message[message_index("note")]);
    store(codec.new_seq_data, seq, object);
}

// Numbers the message, builds its frame and only then tracks the order, so a
// message that can't be framed leaves no order behind; every call uses up one
// serial number. `obj` is a message object or the values of one never made.
template <class Source>
korvane::bind::trade::SentOrder send_message(OrderCodec& codec, Source obj,
                                             const korvane::bind::trade::SentLine* line) {
    const native::ReleasedAtEnd released;
    const CodecLock hold(codec);
    const TablesHold tables(codec);
    nb::object seq = next_seq(codec);
    // Made before the message is read: making a record may start a
    // collection, and with it Python code, which must find no value lent.
    const nb::object made = new_order_message(obj) ? allocate_new_order() : nb::object();
    MessageTexts message(obj);
    const auto exectype = text_view(message[message_index("exectype")]);
    const codec::SendKind kind = exectype ? codec::send_kind_of(*exectype) : codec::SendKind::Other;
    const codec::PendingChange* change = codec::pending_change(kind);
    Held record;
    if (change) {
        // Looking the order up may compare keys, which may be Python code.
        message.keep();
        nb::handle orderno = message[message_index("orderno")];
        record = lookup(codec.orderno_data, orderno);
        if (!record.is_valid()) {
            PyErr_SetObject(PyExc_KeyError, orderno.ptr());
            raise_current();
        }
    }
    auto [frame, oridata] = service_message(seq, message, line);
    if (kind == codec::SendKind::New) track_new_order(codec, message, seq, made);
    else if (change) track_change(codec, *change, record, message, seq);
    return {std::move(seq), std::move(frame), std::move(oridata)};
}

}  // namespace

korvane::bind::trade::SentOrder sent_message(OrderCodec& codec, nb::handle obj,
                                             const korvane::bind::trade::SentLine* line) {
    return send_message(codec, obj, line);
}
korvane::bind::trade::SentOrder sent_message(OrderCodec& codec, MessageValues values,
                                             const korvane::bind::trade::SentLine* line) {
    return send_message(codec, values, line);
}

nb::object order_send(OrderCodec& codec, nb::handle obj) {
    korvane::bind::trade::SentOrder sent = sent_message(codec, obj, nullptr);
    return tuple_of(sent.seq, sent.frame, sent.logged);
}

}  // namespace korvane::bind::trade::ordercodec
