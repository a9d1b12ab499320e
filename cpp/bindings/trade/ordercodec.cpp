// korvane.trade.ordercodec: numbers, tracks and encodes domestic order
// messages and applies replies, fills and order errors to the tracked orders.
// The rules live in cpp/core/codec; this file moves values between them and
// the Python records. Every operation that touches the tables or a tracked
// record holds the codec's `_lock`: order threads and the receive thread
// share them.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "codec/constants.hpp"
#include "codec/field_index.hpp"
#include "codec/local_time.hpp"
#include "codec/order_message.hpp"
#include "codec/order_rules.hpp"
#include "codec/order_tracking.hpp"
#include "codec/reply_fields.hpp"
#include "convert/numbers.hpp"
#include "support/imports.hpp"
#include "support/text.hpp"

namespace nb = nanobind;
namespace codec = korvane::codec;
using codec::field_index;
using korvane::bind::str_of;

namespace {

// ---- Python values ------------------------------------------------------

[[noreturn]] void raise_current() { throw nb::python_error(); }

// An attribute name, interned on first use (always under the GIL).
class Name {
public:
    constexpr explicit Name(std::string_view text) : text_(text) {}
    PyObject* get() const {
        if (!object_) {
            object_ = str_of(text_).release().ptr();
            PyUnicode_InternInPlace(&object_);
        }
        return object_;
    }

private:
    std::string_view text_;
    mutable PyObject* object_ = nullptr;  // kept for the life of the process
};

template <class Fields>
auto names_of(const Fields& fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Name, sizeof...(I)>{Name(fields[I].name)...};
    }(std::make_index_sequence<std::tuple_size_v<Fields>>());
}

nb::object get_attr(nb::handle object, const Name& name) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name.get());
    if (!value) raise_current();
    return nb::steal(value);
}

void set_attr(nb::handle object, const Name& name, nb::handle value) {
    if (PyObject_SetAttr(object.ptr(), name.get(), value.ptr()) != 0) raise_current();
}

void set_attr(nb::handle object, const Name& name, std::string_view text) {
    set_attr(object, name, str_of(text));
}

std::optional<std::string_view> text_view(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return std::nullopt;
    return korvane::bind::utf8_view(value);
}

// Python's `value == text`: a value that is not text never equals one.
bool equals_text(nb::handle value, std::string_view text) {
    const auto view = text_view(value);
    return view && *view == text;
}

bool is_empty_text(nb::handle value) { return equals_text(value, ""); }

nb::object stripped(nb::handle value) {
    static const Name strip("strip");
    PyObject* result = PyObject_CallMethodNoArgs(value.ptr(), strip.get());
    if (!result) raise_current();
    return nb::steal(result);
}

// A whole number held by a record or reply field; a float counts when it is whole.
codec::Quantity quantity_of(nb::handle value) {
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow || (number == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return std::nullopt;
        }
        return number;
    }
    if (PyFloat_Check(value.ptr())) {
        const double number = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e18)
            return static_cast<long long>(number);
    }
    return std::nullopt;
}

nb::object int_object(long long value) {
    PyObject* object = PyLong_FromLongLong(value);
    if (!object) raise_current();
    return nb::steal(object);
}

nb::object float_object(double value) {
    PyObject* object = PyFloat_FromDouble(value);
    if (!object) raise_current();
    return nb::steal(object);
}

// The entry under `key`, or an invalid object when there is none.
nb::object lookup(nb::dict table, nb::handle key) {
    PyObject* found = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (!found) {
        if (PyErr_Occurred()) raise_current();
        return nb::object();
    }
    if (found == Py_None) return nb::object();
    return nb::borrow(found);
}

void store(nb::dict table, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) != 0) raise_current();
}

// ---- Module names looked up when used ----------------------------------

PyObject* g_module_dict = nullptr;  // this module's namespace, kept for the process

// A name of this module's namespace, looked up when used as Python would.
nb::object module_name(const char* name) {
    PyObject* found = PyDict_GetItemString(g_module_dict, name);
    if (!found) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        raise_current();
    }
    return nb::borrow(found);
}

nb::object new_order_record() { return module_name("DOrderReply")(); }
nb::object new_match_record() { return module_name("DMatchReply")(); }

// ---- Records with fixed fields --------------------------------------------

template <std::size_t N>
struct SlotRecord {
    std::array<nb::object, N> values;
};

struct Send200 : SlotRecord<codec::kMessageFieldCount> {};
struct Response300 : SlotRecord<codec::kReplyFields.size()> {};
struct Response301 : SlotRecord<codec::kFillFields.size()> {};

const auto kMessageNames = names_of(codec::kMessageFields);
const auto kReplyNames = names_of(codec::kReplyFields);
const auto kFillNames = names_of(codec::kFillFields);

template <class Record, class Fields>
void bind_fields(nb::class_<Record>& cls, const Fields& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Any value may be stored, None included, as in a plain Python object.
        cls.def_prop_rw(
            fields[i].name.data(), [i](const Record& record) { return record.values[i]; },
            [i](Record& record, nb::object value) { record.values[i] = std::move(value); },
            nb::for_setter(nb::arg("value").none()));
    }
}

// Reads fields by position from one of the records above, or by name from any
// other object that carries them.
template <class Record, std::size_t N>
class FieldReader {
public:
    FieldReader(nb::handle object, const std::array<Name, N>& names)
        : object_(object), names_(names),
          record_(nb::isinstance<Record>(object) ? nb::inst_ptr<Record>(object) : nullptr) {}

    nb::object operator[](std::size_t index) const {
        if (record_) return record_->values[index];
        return get_attr(object_, names_[index]);
    }

private:
    nb::handle object_;
    const std::array<Name, N>& names_;
    const Record* record_;
};

using MessageReader = FieldReader<Send200, codec::kMessageFieldCount>;
using ReplyReader = FieldReader<Response300, codec::kReplyFields.size()>;
using FillReader = FieldReader<Response301, codec::kFillFields.size()>;

nb::object common_conversion(const char* name, nb::handle item) {
    return module_name("Common").attr(name)(item);
}

nb::object converted(nb::handle item, codec::Conversion conversion) {
    switch (conversion) {
        case codec::Conversion::AsReceived: return nb::borrow(item);
        case codec::Conversion::Stripped: return stripped(item);
        case codec::Conversion::Float:
            if (const auto text = text_view(item)) return float_object(korvane::convert::parse_float(*text));
            return common_conversion("parse_float", item);
        case codec::Conversion::Number:
            if (const auto text = text_view(item)) return int_object(korvane::convert::parse_number(*text));
            return common_conversion("parse_number", item);
    }
    return nb::borrow(item);
}

template <class Record, class Fields>
void construct_from_list(Record* self, nb::handle data, const Fields& fields, const char* record_name) {
    if (!PyList_Check(data.ptr())) {
        const std::string given = nb::type_name(data.type()).c_str();
        throw nb::type_error((std::string(record_name) + " takes a list of field texts, not " + given).c_str());
    }
    Record record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (static_cast<Py_ssize_t>(i) >= PyList_GET_SIZE(data.ptr())) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            raise_current();
        }
        nb::object item = nb::borrow(PyList_GET_ITEM(data.ptr(), static_cast<Py_ssize_t>(i)));
        record.values[i] = converted(item, fields[i].conversion);
    }
    new (self) Record(std::move(record));
}

// ---- The order message ------------------------------------------------------

consteval std::size_t message_index(std::string_view name) { return field_index(codec::kMessageFields, name); }
consteval std::size_t reply_index(std::string_view name) { return field_index(codec::kReplyFields, name); }
consteval std::size_t fill_index(std::string_view name) { return field_index(codec::kFillFields, name); }

// The message's field values and their UTF-8 texts, read once.
class MessageTexts {
public:
    explicit MessageTexts(nb::handle message) {
        const MessageReader reader(message, kMessageNames);
        for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i) {
            values_[i] = reader[i];
            // Numbers take the interpreter's own text form (17500.5, 100.0, 0).
            texts_[i] = PyUnicode_Check(values_[i].ptr()) ? values_[i] : nb::str(values_[i]);
            views_[i] = *text_view(texts_[i]);
        }
    }
    nb::handle operator[](std::size_t index) const { return values_[index]; }
    std::span<const std::string_view, codec::kMessageFieldCount> views() const { return views_; }

private:
    std::array<nb::object, codec::kMessageFieldCount> values_;
    std::array<nb::object, codec::kMessageFieldCount> texts_;
    std::array<std::string_view, codec::kMessageFieldCount> views_{};
};

nb::bytes body_of(const MessageTexts& message) {
    const std::string body = codec::order_body(message.views());
    return nb::bytes(body.data(), body.size());
}

// ---- Field names of the order and fill records --------------------------------

const Name kSeq("seq"), kOrdertime("ordertime"), kMdate("mdate"), kOrderno("orderno"),
    kProductkind("productkind"), kBrokerid("brokerid"), kInvestoracno("investoracno"), kSubact("subact"),
    kProductid("productid"), kBs("bs"), kOrdertype("ordertype"), kPrice("price"), kOrderqty("orderqty"),
    kOrdercondition("ordercondition"), kOpencloseflag("opencloseflag"), kMatchqty("matchqty"),
    kNomatchqty("nomatchqty"), kDelqty("delqty"), kStatuscode("statuscode"), kOrderstatus("orderstatus"),
    kAe("ae"), kOdrsrc("odrsrc"), kOdrmedia("odrmedia"), kOrderSrc("order_src"), kTradedate("tradedate"),
    kOp("op"), kAeflag("aeflag"), kLoginid("loginid"), kNote("note"), kRawstatus("rawstatus"),
    kNetworkid("networkid"), kMatchtime("matchtime"), kMatchprice("matchprice"), kMatchseq("matchseq"),
    kMatchpricefoot1("matchpricefoot1"), kMatchpricefoot2("matchpricefoot2");

// One field copied from a message, reply or fill (by position) onto a record.
struct Copy {
    const Name* target;
    std::size_t source;
};

template <class Reader>
void copy_fields(nb::handle target, const Reader& source, std::span<const Copy> copies) {
    for (const Copy& copy : copies) set_attr(target, *copy.target, source[copy.source]);
}


// What a new order's record takes unchanged from its message, in three runs
// around the values the codec sets itself.
const Copy kNewOrderFromMessage[] = {
    {&kOrderno, message_index("orderno")},           {&kProductkind, message_index("productkind")},
    {&kBrokerid, message_index("brokerid")},         {&kInvestoracno, message_index("investoracno")},
    {&kSubact, message_index("subact")},             {&kProductid, message_index("productid")},
    {&kBs, message_index("bs")},                     {&kOrdertype, message_index("ordertype")},
    {&kPrice, message_index("price")},               {&kOrderqty, message_index("orderqty")},
    {&kOrdercondition, message_index("ordercondition")}, {&kOpencloseflag, message_index("opencloseflag")},
};
const Copy kNewOrderSources[] = {
    {&kAe, message_index("ae")}, {&kOdrmedia, message_index("odrmedia")}, {&kOrderSrc, message_index("order_src")}};
const Copy kNewOrderLogin[] = {
    {&kOp, message_index("op")}, {&kAeflag, message_index("aeflag")},
    {&kLoginid, message_index("loginid")}, {&kNote, message_index("note")}};
const Copy kRepricedFromMessage[] = {{&kOrdertype, message_index("ordertype")},
                                     {&kOrdercondition, message_index("ordercondition")},
                                     {&kPrice, message_index("price")}};

// Reply fields copied onto the order's record after every reply; opencloseflag
// goes between the two runs, stripped.
const Copy kFromReplyFirst[] = {
    {&kOrderno, reply_index("orderno")}, {&kOrdertime, reply_index("ordertime")}, {&kNetworkid, reply_index("networkid")}};
const Copy kFromReplyRest[] = {
    {&kOrdertype, reply_index("ordertype")}, {&kOrdercondition, reply_index("ordercondition")},
    {&kOrderqty, reply_index("orderqty")},   {&kPrice, reply_index("price")},
    {&kAe, reply_index("ae")},               {&kOdrsrc, reply_index("odrsrc")},
    {&kOdrmedia, reply_index("odrmedia")},   {&kOrderSrc, reply_index("order_src")},
    {&kTradedate, reply_index("tradedate")}, {&kOp, reply_index("op")},
    {&kAeflag, reply_index("aeflag")},       {&kLoginid, reply_index("loginid")},
};
const Copy kUntrackedFromReply[] = {
    {&kProductkind, reply_index("productkind")}, {&kBrokerid, reply_index("brokerid")},
    {&kInvestoracno, reply_index("investoracno")}, {&kSubact, reply_index("subact")},
    {&kProductid, reply_index("productid")},     {&kBs, reply_index("bs")},
};

const Copy kMatchFromFill[] = {
    {&kBrokerid, fill_index("brokerid")},       {&kInvestoracno, fill_index("investoracno")},
    {&kNetworkid, fill_index("networkid")},     {&kMatchtime, fill_index("matchtime")},
    {&kOrderno, fill_index("orderno")},         {&kSubact, fill_index("subact")},
    {&kProductkind, fill_index("productkind")}, {&kProductid, fill_index("productid")},
    {&kBs, fill_index("bs")},                   {&kMatchprice, fill_index("matchprice")},
    {&kMatchqty, fill_index("matchqty")},       {&kMatchseq, fill_index("execid")},
    {&kMatchpricefoot1, fill_index("matchprice1")}, {&kMatchpricefoot2, fill_index("matchprice2")},
};
const Copy kUntrackedFromFill[] = {
    {&kNetworkid, fill_index("networkid")},     {&kOrderno, fill_index("orderno")},
    {&kProductkind, fill_index("productkind")}, {&kBrokerid, fill_index("brokerid")},
    {&kInvestoracno, fill_index("investoracno")}, {&kSubact, fill_index("subact")},
    {&kProductid, fill_index("productid")},     {&kBs, fill_index("bs")},
    {&kPrice, fill_index("matchprice")},
};

void stamp(nb::handle record) { set_attr(record, kMdate, codec::LocalTime().format(codec::kStampFormat)); }

// ---- Order state in and out ---------------------------------------------------

codec::OrderState read_order(nb::handle record) {
    codec::OrderState state;
    state.orderqty = quantity_of(get_attr(record, kOrderqty));
    state.matchqty = quantity_of(get_attr(record, kMatchqty));
    state.delqty = quantity_of(get_attr(record, kDelqty));
    state.nomatchqty = quantity_of(get_attr(record, kNomatchqty));
    const auto marks = text_view(get_attr(record, kRawstatus));
    if (!marks) throw nb::type_error("the order record's rawstatus is not a text");
    state.rawstatus = std::string(*marks);
    state.held = equals_text(get_attr(record, kStatuscode), codec::kHeldCode);
    return state;
}

// Writes back what the rules assigned; an error reply's own status is
// `status_text` and `status_code`.
void write_order(nb::handle record, const codec::OrderState& state, const codec::Outcome& outcome,
                 nb::handle status_text = nb::handle(), nb::handle status_code = nb::handle()) {
    if (outcome.assigned & codec::kAssignedDelqty) set_attr(record, kDelqty, int_object(*state.delqty));
    if (outcome.assigned & codec::kAssignedNomatchqty) set_attr(record, kNomatchqty, int_object(*state.nomatchqty));
    if (outcome.assigned & codec::kAssignedMatchqty) set_attr(record, kMatchqty, int_object(*state.matchqty));
    if (outcome.status == codec::Status::FromReply) {
        set_attr(record, kOrderstatus, status_text);
        set_attr(record, kStatuscode, status_code);
    } else if (outcome.status != codec::Status::Unchanged) {
        const codec::StatusPair pair = codec::status_pair(outcome.status);
        set_attr(record, kOrderstatus, pair.text);
        set_attr(record, kStatuscode, pair.code);
    }
    if (outcome.assigned & codec::kAssignedRawstatus) set_attr(record, kRawstatus, state.rawstatus);
}

// ---- The codec ----------------------------------------------------------------

struct OrderCodec {
    nb::dict seq_data;        // new-order sequence number -> DOrderReply
    nb::dict new_seq_data;    // change-message sequence number -> DOrderReply
    nb::dict orderno_data;    // order number -> DOrderReply
    nb::dict match_data;      // execution id -> DMatchReply
    nb::dict networkid_data;  // network id -> DOrderReply
    std::uint64_t serial = 0;
    nb::object lock;
    nb::object beginseq;
};

// Holds the codec's `_lock` (a threading.Lock, which waits without the GIL).
class CodecLock {
public:
    explicit CodecLock(const OrderCodec& codec) : lock_(codec.lock) {
        static const Name acquire("acquire");
        PyObject* result = PyObject_CallMethodNoArgs(lock_.ptr(), acquire.get());
        if (!result) raise_current();
        Py_DECREF(result);
    }
    ~CodecLock() {
        static const Name release("release");
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyObject* result = PyObject_CallMethodNoArgs(lock_.ptr(), release.get());
        if (result) Py_DECREF(result);
        else PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    CodecLock(const CodecLock&) = delete;
    CodecLock& operator=(const CodecLock&) = delete;

private:
    nb::object lock_;
};

nb::object getseq(OrderCodec& codec) {
    const CodecLock hold(codec);
    ++codec.serial;
    // A prefix that is not text would go on the wire in its printed form.
    const auto prefix = text_view(codec.beginseq);
    if (!prefix) throw nb::type_error("the sequence prefix _beginseq is not a text");
    return str_of(codec::sequence_number(*prefix, codec.serial));
}

std::pair<nb::object, nb::object> service_message(nb::handle seq, nb::bytes body) {
    nb::object spec = module_name("ServiceSpec");
    nb::object seq_bytes = nb::steal(PyUnicode_AsUTF8String(seq.ptr()));
    if (!seq_bytes.is_valid()) raise_current();
    nb::object result = spec.attr("msg")(spec.attr("HOMEDESK_ORDER"), seq_bytes, body);
    nb::object items = nb::steal(PySequence_Tuple(result.ptr()));
    if (!items.is_valid()) raise_current();
    if (PyTuple_GET_SIZE(items.ptr()) != 2)
        throw nb::value_error("ServiceSpec.msg must give exactly two values: the frame and its logged form");
    return {nb::borrow(PyTuple_GET_ITEM(items.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(items.ptr(), 1))};
}

void track_new_order(OrderCodec& codec, const MessageTexts& message, nb::handle seq) {
    nb::object record = new_order_record();
    const codec::LocalTime now;
    set_attr(record, kSeq, seq);
    set_attr(record, kOrdertime, now.format(codec::kTimeOfDayFormat));
    set_attr(record, kMdate, now.format(codec::kStampFormat));
    copy_fields(record, message, kNewOrderFromMessage);
    nb::object zero = int_object(0);
    for (const Name* name : {&kMatchqty, &kNomatchqty, &kDelqty}) set_attr(record, *name, zero);
    set_attr(record, kStatuscode, codec::kStart);
    set_attr(record, kOrderstatus, codec::kOrdering);
    copy_fields(record, message, kNewOrderSources);
    set_attr(record, kTradedate, now.format(codec::kTradeDateFormat));
    copy_fields(record, message, kNewOrderLogin);
    set_attr(record, kRawstatus, codec::kSentMark);
    const CodecLock hold(codec);
    store(codec.seq_data, seq, record);
}

void track_change(OrderCodec& codec, const codec::PendingChange& change, nb::handle record,
                  const MessageTexts& message, nb::handle seq) {
    const CodecLock hold(codec);
    if (change.resets_marks) set_attr(record, kRawstatus, codec::kSentMark);
    if (change.reprices) copy_fields(record, message, kRepricedFromMessage);
    set_attr(record, kStatuscode, change.statuscode);
    set_attr(record, kOrderstatus, change.orderstatus);
    set_attr(record, kNote, message[message_index("note")]);
    store(codec.new_seq_data, seq, record);
}

// Numbers the message, builds its frame and only then tracks the order, so a
// message that can't be framed leaves no order behind.
nb::object order_send(OrderCodec& codec, nb::handle obj) {
    nb::object seq = getseq(codec);
    const MessageTexts message(obj);
    const auto exectype = text_view(message[message_index("exectype")]);
    const codec::SendKind kind = exectype ? codec::send_kind_of(*exectype) : codec::SendKind::Other;
    const codec::PendingChange* change = codec::pending_change(kind);
    nb::object record;
    if (change) {
        nb::handle orderno = message[message_index("orderno")];
        record = lookup(codec.orderno_data, orderno);
        if (!record.is_valid()) {
            PyErr_SetObject(PyExc_KeyError, orderno.ptr());
            raise_current();
        }
    }
    auto [frame, oridata] = service_message(seq, body_of(message));
    if (kind == codec::SendKind::New) track_new_order(codec, message, seq);
    else if (change) track_change(codec, *change, record, message, seq);
    return nb::make_tuple(seq, frame, oridata);
}

codec::ReplyFacts reply_facts(const ReplyReader& reply) {
    const auto exectype = text_view(reply[reply_index("exectype")]);
    const auto condition = text_view(reply[reply_index("ordercondition")]);
    return {exectype ? codec::exec_type_of(*exectype) : codec::ExecType::Other,
            condition ? codec::condition_of(*condition) : codec::Condition::Other,
            quantity_of(reply[reply_index("befsqty")]), quantity_of(reply[reply_index("leavesqty")])};
}

void file_untracked(OrderCodec& codec, nb::handle record, nb::handle seq, nb::handle networkid, nb::handle orderno) {
    nb::object seq_key = stripped(seq);
    if (!is_empty_text(seq_key)) store(codec.seq_data, seq_key, record);
    if (!is_empty_text(networkid)) store(codec.networkid_data, networkid, record);
    store(codec.orderno_data, orderno, record);
}

nb::object parse_reply(OrderCodec& codec, nb::handle obj, nb::handle seq) {
    const ReplyReader reply(obj, kReplyNames);
    const CodecLock hold(codec);
    nb::object oriseq = reply[reply_index("oriseq")];
    nb::object orderno = reply[reply_index("orderno")];
    nb::object orinetworkid = reply[reply_index("orinetworkid")];
    nb::object record;
    if (!is_empty_text(oriseq)) record = lookup(codec.seq_data, oriseq);
    if (!record.is_valid()) record = lookup(codec.orderno_data, orderno);
    const codec::ReplyFacts facts = reply_facts(reply);
    nb::object status_text = reply[reply_index("orderstatus")];
    nb::object status_code = reply[reply_index("statuscode")];
    if (record.is_valid()) {
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_reply(state, facts);
        write_order(record, state, outcome, status_text, status_code);
        if (equals_text(reply[reply_index("exectype")], codec::kNewOrder)) {
            if (!is_empty_text(orinetworkid)) store(codec.networkid_data, orinetworkid, record);
            store(codec.orderno_data, orderno, record);
        }
    } else {
        record = new_order_record();
        copy_fields(record, reply, kUntrackedFromReply);
        set_attr(record, kSeq, seq);
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_untracked_reply(state, facts);
        write_order(record, state, outcome, status_text, status_code);
        file_untracked(codec, record, seq, orinetworkid, orderno);
    }
    copy_fields(record, reply, kFromReplyFirst);
    set_attr(record, kOpencloseflag, stripped(reply[reply_index("opencloseflag")]));
    copy_fields(record, reply, kFromReplyRest);
    stamp(record);
    return record;
}

codec::FillFacts fill_facts(const FillReader& fill) {
    const auto exectype = text_view(fill[fill_index("exectype")]);
    return {exectype ? codec::exec_type_of(*exectype) : codec::ExecType::Other,
            quantity_of(fill[fill_index("matchqty")]), quantity_of(fill[fill_index("leavesqty")]),
            quantity_of(fill[fill_index("cumqty")])};
}

nb::object match_record(const FillReader& fill) {
    nb::object match = new_match_record();
    copy_fields(match, fill, kMatchFromFill);
    stamp(match);
    return match;
}

// An execution id of blanks only identifies no fill.
bool is_blank(nb::handle value) { return PyUnicode_Check(value.ptr()) && is_empty_text(stripped(value)); }

nb::object parse_match(OrderCodec& codec, nb::handle obj, nb::handle seq) {
    const FillReader fill(obj, kFillNames);
    const CodecLock hold(codec);
    nb::object execid = fill[fill_index("execid")];
    const bool identified = !is_blank(execid);
    if (identified) {
        nb::object seen = lookup(codec.match_data, execid);
        if (seen.is_valid()) {
            const int truth = PyObject_IsTrue(seen.ptr());
            if (truth < 0) raise_current();
            if (truth) return nb::none();
        }
    }
    nb::object match = match_record(fill);
    // Stored orders are filed under stripped sequence numbers; look them up the same way.
    nb::object seq_key = stripped(seq);
    nb::object orderno = fill[fill_index("orderno")];
    nb::object record;
    if (!is_empty_text(seq_key)) record = lookup(codec.seq_data, seq_key);
    if (!record.is_valid()) record = lookup(codec.orderno_data, orderno);
    const codec::FillFacts facts = fill_facts(fill);
    if (record.is_valid()) {
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_fill(state, facts);
        set_attr(record, kOrderno, orderno);
        set_attr(record, kTradedate, fill[fill_index("tradedate")]);
        const int has_seq = PyObject_IsTrue(get_attr(record, kSeq).ptr());
        if (has_seq < 0) raise_current();
        if (!has_seq) set_attr(record, kSeq, seq);
        stamp(record);
        set_attr(record, kNetworkid, fill[fill_index("networkid")]);
        write_order(record, state, outcome);
    } else {
        record = new_order_record();
        copy_fields(record, fill, kUntrackedFromFill);
        set_attr(record, kSeq, seq);
        stamp(record);
        codec::OrderState state = read_order(record);
        const codec::Outcome outcome = codec::apply_untracked_fill(state, facts);
        write_order(record, state, outcome);
        file_untracked(codec, record, seq, fill[fill_index("networkid")], orderno);
    }
    // Recorded as seen only once applied, so a fill that failed can still count.
    store(codec.match_data, execid, match);
    return nb::make_tuple(record, match);
}

nb::object parse_error(OrderCodec& codec, nb::handle returncode, nb::handle message, nb::handle seq) {
    const CodecLock hold(codec);
    if (is_empty_text(seq)) return nb::none();
    nb::object record = lookup(codec.seq_data, seq);
    if (!record.is_valid()) record = lookup(codec.new_seq_data, seq);
    if (!record.is_valid()) return nb::none();
    const std::string status = std::string(codec::kGatewayErrorPrefix) + korvane::bind::text_of(returncode) + " " +
                               korvane::bind::text_of(message);
    set_attr(record, kOrderstatus, status);
    set_attr(record, kStatuscode, codec::kGatewayErrorCode);
    stamp(record);
    return record;
}

nb::bytes convert_to_bytes(nb::handle, nb::handle obj) { return body_of(MessageTexts(obj)); }

nb::object convert_to_str(nb::handle, nb::handle obj) {
    return str_of(codec::signing_text(MessageTexts(obj).views()));
}

}  // namespace

NB_MODULE(ordercodec, m) {
    g_module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    korvane::bind::import_public(m, "korvane.core.common");
    korvane::bind::import_public(m, "korvane.core.tcpclient");
    korvane::bind::import_public(m, "korvane.trade.homerecs");

    nb::register_exception_translator([](const std::exception_ptr& error, void*) {
        try {
            std::rethrow_exception(error);
        } catch (const codec::QuantityError& quantity) {
            PyErr_SetString(PyExc_TypeError, quantity.what());
        }
    });

    nb::class_<OrderCodec> cls(m, "OrderCodec");
    for (const codec::Constant& constant : codec::kConstants)
        cls.attr(constant.name.data()) = str_of(constant.value);

    nb::class_<Send200> send200(cls, "Send200");
    send200.def("__init__", [](Send200* self) {
        Send200 message;
        for (std::size_t i = 0; i < codec::kMessageFieldCount; ++i)
            message.values[i] = codec::kMessageFields[i].numeric_default ? int_object(0)
                                                                         : str_of(codec::kMessageFields[i].text_default);
        new (self) Send200(std::move(message));
    });
    bind_fields(send200, codec::kMessageFields);

    nb::class_<Response300> response300(cls, "Response300", "回報資料");
    response300.def(
        "__init__",
        [](Response300* self, nb::handle data) { construct_from_list(self, data, codec::kReplyFields, "Response300"); },
        nb::arg("data"));
    bind_fields(response300, codec::kReplyFields);

    nb::class_<Response301> response301(cls, "Response301", "成回");
    response301.def(
        "__init__",
        [](Response301* self, nb::handle data) { construct_from_list(self, data, codec::kFillFields, "Response301"); },
        nb::arg("data"));
    bind_fields(response301, codec::kFillFields);

    cls.def("__init__", [](OrderCodec* self) {
        new (self) OrderCodec();
        self->lock = nb::module_::import_("threading").attr("Lock")();
        self->beginseq = str_of("");
    });
    cls.def("order_send", &order_send, nb::arg("obj"));
    cls.def("parse_reply", &parse_reply, nb::arg("obj"), nb::arg("seq"));
    cls.def("parse_match", &parse_match, nb::arg("obj"), nb::arg("seq"));
    cls.def("parse_error", &parse_error, nb::arg("returncode"), nb::arg("message"), nb::arg("seq"));
    // Neither reads the codec: the order session calls convert_to_str with itself as `self`.
    cls.def("convert_to_bytes", &convert_to_bytes, nb::arg("obj"));
    // A plain function that binds like a method: through the class any object,
    // None included, may stand as `self`.
    nb::object signing = nb::cpp_function(&convert_to_str, nb::arg("self").none(), nb::arg("obj"),
                                          nb::name("convert_to_str"));
    cls.attr("convert_to_str") = nb::steal(PyInstanceMethod_New(signing.ptr()));
    cls.def("getseq", &getseq);

    cls.def_rw("_SeqData", &OrderCodec::seq_data);
    cls.def_rw("_NewSeqData", &OrderCodec::new_seq_data);
    cls.def_rw("_ordernoData", &OrderCodec::orderno_data);
    cls.def_rw("_matchData", &OrderCodec::match_data);
    cls.def_rw("_NetWorkidData", &OrderCodec::networkid_data);
    cls.def_rw("_order_current_serial", &OrderCodec::serial);
    cls.def_rw("_lock", &OrderCodec::lock);
    cls.def_rw("_beginseq", &OrderCodec::beginseq);
}
