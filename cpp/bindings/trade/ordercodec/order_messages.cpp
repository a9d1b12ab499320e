// An order message read once, numbered, framed with its logged form and its
// order tracked (order_send, and the same published for the order session);
// its body and signing text (convert_to_bytes, convert_to_str).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/order_message.hpp"
#include "cpython/object_layouts.hpp"
#include "records/native_record.hpp"
#include "runtime/allocation.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/published_calls.hpp"
#include "runtime/text.hpp"
#include "trade/ordercodec/codec_state.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "trade/ordercodec/record_copies.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {

// ---------------------------------------------------------------- the message's texts

// The message's field values and their UTF-8 texts, read once. The values
// of the module's own message record that are texts and numbers (whose text
// forms run no Python code) are lent, not referenced: the holder takes
// references with keep() before anything that could run Python code, which
// could change the message. From the first value of any other kind on, and
// for any other message, the values are referenced.
class MessageTexts {
public:
    explicit MessageTexts(nb::handle object) {
        const Message message = message_of(object);
        PyObject* const* given = message.record() ? native::cache_of(message.record()) : nullptr;
        lent_ = given != nullptr;
        try {
            for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) {
                if (lent_) {
                    if (lendable(given[i])) {
                        values_[i] = given[i];
                        read_text(i);
                        continue;
                    }
                    keep_first(i);
                }
                values_[i] = message[i].release().ptr();
                ++held_;
                read_text(i);
            }
        } catch (...) {
            release();
            throw;
        }
    }
    // The values of a message never made into a record, each held by the
    // caller for as long as this lives: nothing to keep.
    explicit MessageTexts(std::span<PyObject* const, codec::kMessageFieldCount> given) {
        try {
            for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) {
                values_[i] = given[i];
                read_text(i);
            }
        } catch (...) {
            release();
            throw;
        }
    }
    ~MessageTexts() { release(); }
    MessageTexts(const MessageTexts&) = delete;
    MessageTexts& operator=(const MessageTexts&) = delete;

    void keep() {
        if (lent_) keep_first(codec::kMessageFieldCount);
    }
    nb::handle operator[](std::size_t index) const { return values_[index]; }
    std::span<const std::string_view, codec::kMessageFieldCount> views() const { return views_.texts; }

private:
    // Texts, most fields, take one comparison (see native::detail::is_plain_value).
    static bool lendable(PyObject* value) { return value && (PyUnicode_CheckExact(value) || lendable_number(value)); }
    [[gnu::noinline]] static bool lendable_number(PyObject* value) {
        return PyLong_CheckExact(value) || PyFloat_CheckExact(value);
    }

    void keep_first(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Py_INCREF(values_[i]);
        held_ = count;
        lent_ = false;
    }

    // Released once the operation is complete, as the values it replaces.
    void release() {
        for (std::size_t i = 0; i < made_count_; ++i) native::ReleasedAtEnd::replaced(made_[i]);
        if (!lent_)
            for (std::size_t i = 0; i < held_; ++i) native::ReleasedAtEnd::replaced(values_[i]);
    }

    void read_text(std::size_t i) {
        PyObject* value = values_[i];
        if (PyUnicode_CheckExact(value)) [[likely]] {
            views_.texts[i] = korvane::bind::utf8_view(value);
            return;
        }
        if (whole_number_text(value, i)) return;
        if (PyUnicode_Check(value)) {
            views_.texts[i] = korvane::bind::utf8_view(value);
            return;
        }
        // Other numbers take the interpreter's own text form (17500.5, 100.0).
        PyObject* text = python_code([&] { return PyObject_Str(value); });
        if (!text) raise_current();
        made_[made_count_++] = text;
        views_.texts[i] = korvane::bind::utf8_view(text);
    }

    // str() of an int that fits 64 bits, written into field i's room.
    bool whole_number_text(PyObject* value, std::size_t i) {
        if (!PyLong_CheckExact(value)) return false;
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow || (number == -1 && PyErr_Occurred())) {
            korvane::bind::drop_error();
            return false;
        }
        char* room = digits_[i].data();
        const auto end = std::to_chars(room, room + digits_[i].size(), number).ptr;
        views_.texts[i] = std::string_view(room, static_cast<std::size_t>(end - room));
        return true;
    }

    // Written field by field before any is read: left unset when made.
    union Views {
        Views() {}
        std::string_view texts[codec::kMessageFieldCount];
    };

    PyObject* values_[codec::kMessageFieldCount];
    std::size_t held_ = 0;  // referenced values, the first ones, once not lent
    bool lent_ = false;
    PyObject* made_[codec::kMessageFieldCount];  // text forms made here
    std::size_t made_count_ = 0;
    std::array<std::array<char, 24>, codec::kMessageFieldCount> digits_;
    Views views_;
};

template <class Target>
inline void copy_fields(const Target& target, const MessageTexts& source, std::span<const Copy> copies) {
    for (const Copy& copy : copies) target.set(copy.target, source[copy.source]);
}

// ---------------------------------------------------------------- the frame

// The frame builder this module imported, as it was when imported: while
// the module's ServiceSpec is still that class with that `msg`, the frame is
// built here directly; any replacement is called as usual.
struct FrameBuilder {
    PyObject* spec = nullptr;  // the ServiceSpec class
    PyObject* msg = nullptr;   // its own `msg` entry
};
inline FrameBuilder g_frame_builder;

inline const Name kMsg("msg"), kOrderFunction("HOMEDESK_ORDER");

void find_frame_builder(nb::handle spec) {
    g_frame_builder.spec = spec.ptr();
    g_frame_builder.msg =
        PyDict_GetItemWithError(cpython::class_dict(reinterpret_cast<PyTypeObject*>(spec.ptr())), kMsg.get());
    if (!g_frame_builder.msg) throw nb::python_error();
    Py_INCREF(g_frame_builder.spec);  // both kept for the life of the process
    Py_INCREF(g_frame_builder.msg);
}

inline bool builder_unchanged(nb::handle spec) {
    if (spec.ptr() != g_frame_builder.spec || !PyType_Check(spec.ptr())) return false;
    PyObject* own =
        PyDict_GetItemWithError(cpython::class_dict(reinterpret_cast<PyTypeObject*>(spec.ptr())), kMsg.get());
    return own == g_frame_builder.msg;
}

// The frame and its logged form, each written once: the frame straight into
// its Python object, the form into the caller's line after the sequence
// number (no form answered then) or else into a text of its own.
inline std::pair<nb::object, nb::object> framed(std::string_view function, std::string_view seq,
                                                const MessageTexts& message, const korvane::bind::SentLine* line) {
    const codec::OrderFrame frame(function, seq, message.views());
    nb::object bytes = nb::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(frame.frame_size())));
    if (!bytes.is_valid()) raise_current();
    char* const frame_bytes = PyBytes_AS_STRING(bytes.ptr());
    // Written as plain ASCII before it is known to be: it nearly always is.
    if (line) {
        std::string& text = *line->text;
        const std::size_t start = text.size();
        text.resize(start + seq.size() + line->between.size() + frame.plain_logged_size());
        char* const form = std::copy(line->between.begin(), line->between.end(),
                                     std::copy(seq.begin(), seq.end(), text.data() + start));
        if (frame.write(frame_bytes, form)) return {bytes, nb::object()};
        text.resize(start);
    } else {
        nb::object logged = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(frame.plain_logged_size()), 127));
        if (!logged.is_valid()) raise_current();
        if (frame.write(frame_bytes, reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(logged.ptr()))))
            return {bytes, logged};
    }
    return {bytes, str_of(frame.logged())};
}

inline std::pair<nb::object, nb::object> service_message(nb::handle seq, MessageTexts& message,
                                                         const korvane::bind::SentLine* line) {
    nb::object spec = module_name(kServiceSpecName);
    nb::object function = get_attr(spec, kOrderFunction);
    if (builder_unchanged(spec) && PyUnicode_Check(function.ptr()))
        return framed(*text_view(function), *text_view(seq), message, line);
    // A replaced builder is Python code: the message's values, and the builder
    // itself (its call may put the name back), are kept while it runs.
    message.keep();
    native::ReleasedAtEnd::keep(spec.ptr());
    native::ReleasedAtEnd::keep(function.ptr());
    const std::string body = codec::order_body(message.views());
    nb::object seq_bytes = nb::steal(PyUnicode_AsUTF8String(seq.ptr()));
    if (!seq_bytes.is_valid()) raise_current();
    nb::object build = get_attr(spec, kMsg);
    native::ReleasedAtEnd::keep(build.ptr());
    Held result = korvane::bind::call_or_park(build, function, seq_bytes, nb::bytes(body.data(), body.size())).object();
    native::ReleasedAtEnd::keep(result.ptr());
    nb::object items = kept_result(python_code([&] { return PySequence_Tuple(result.ptr()); }));
    if (PyTuple_GET_SIZE(items.ptr()) != 2)
        throw nb::value_error("ServiceSpec.msg must give exactly two values: the frame and its logged form");
    return {nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1))};
}

// ---------------------------------------------------------------- order_send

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
    korvane::bind::Owned object = new_order_record();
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
    korvane::bind::Owned marks;
    if (native::Record* native_record = record.record()) {
        marks = nb::borrow(native::cache_of(native_record)[order_index("rawstatus")]);
    } else {
        PyObject* value = python_code(
            [&] { return PyObject_GetAttr(record.object().ptr(), kOrderNames[order_index("rawstatus")].get()); });
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_current();
            korvane::bind::drop_error();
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
korvane::bind::SentOrder send_message(OrderCodec& codec, Source obj, const korvane::bind::SentLine* line) {
    const native::ReleasedAtEnd released;
    const CodecLock hold(codec);
    const TablesHold tables(codec);
    nb::object seq = next_seq(codec);
    // Made before the message is read, so that no value is lent meanwhile.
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

korvane::bind::SentOrder sent_message(OrderCodec& codec, nb::handle obj, const korvane::bind::SentLine* line) {
    return send_message(codec, obj, line);
}
korvane::bind::SentOrder sent_message(OrderCodec& codec, MessageValues values, const korvane::bind::SentLine* line) {
    return send_message(codec, values, line);
}

nb::object order_send(OrderCodec& codec, nb::handle obj) {
    korvane::bind::SentOrder sent = sent_message(codec, obj, nullptr);
    return tuple_of(sent.seq, sent.frame, sent.logged);
}

// ---------------------------------------------------------------- body and signing text

namespace {

nb::bytes body_of(const MessageTexts& message) {
    const std::string body = codec::order_body(message.views());
    return nb::bytes(body.data(), body.size());
}

}  // namespace

nb::bytes convert_to_bytes(nb::handle, nb::handle obj) {
    const native::ReleasedAtEnd released;
    return body_of(MessageTexts(obj));
}

nb::object convert_to_str(nb::handle, nb::handle obj) {
    const native::ReleasedAtEnd released;
    return str_of(codec::signing_text(MessageTexts(obj).views()));
}

// ---------------------------------------------------------------- order_send for the order session

namespace {

// order_send for the order session (runtime/published_calls.hpp): the usual
// call's steps and errors, its three values given without a tuple.
template <class Message>
int send_directly(PyObject* codec, Message message, const korvane::bind::SentLine* line, PyObject** sent) {
    if (Py_TYPE(codec) != g_codec_type || !nb::inst_ready(codec)) {
        PyErr_SetString(PyExc_TypeError, "not an initialized OrderCodec");
        return -1;
    }
    CaughtFailure failure;
    try {
        korvane::bind::SentOrder made = sent_message(*nb::inst_ptr<OrderCodec>(codec), message, line);
        sent[0] = made.seq.release().ptr();
        sent[1] = made.frame.release().ptr();
        sent[2] = made.logged.release().ptr();
        return 0;
    } catch (...) {
        failure = caught_failure();
    }
    raise_failure(std::move(failure));
    return -1;
}

int send_message_directly(PyObject* codec, PyObject* message, const korvane::bind::SentLine* line, PyObject** sent) {
    return send_directly(codec, nb::handle(message), line, sent);
}

int send_values_directly(PyObject* codec, PyObject* const* values, Py_ssize_t count,
                         const korvane::bind::SentLine* line, PyObject** sent) {
    if (count != static_cast<Py_ssize_t>(codec::kMessageFieldCount)) {
        PyErr_SetString(PyExc_TypeError, "an order message of another shape");
        return -1;
    }
    return send_directly(codec, MessageValues(values, codec::kMessageFieldCount), line, sent);
}

korvane::bind::CodecCalls g_codec_calls{nullptr, nullptr, send_message_directly, send_values_directly};

}  // namespace

// Publishes send_directly on the class, with the order_send it stands for.
void publish_calls(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* own = PyDict_GetItem(cpython::class_dict(type), interned<"order_send">().ptr());
    if (!own) throw std::runtime_error("OrderCodec has no order_send of its own");
    g_codec_calls.type = type;
    g_codec_calls.order_send = Py_NewRef(own);
    nb::setattr(cls, interned<"__korvane_calls__">(), nb::capsule(&g_codec_calls, korvane::bind::kCodecCallsCapsule));
}

}  // namespace korvane::bind::trade::ordercodec
