// korvane.trade.homedesk: the domestic order session HomeDesk.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/pyops.hpp"
#include "convert/product.hpp"
#include "convert/shift.hpp"
#include "frames/builders.hpp"
#include "frames/layout.hpp"
#include "http/url.hpp"
#include "runtime/published_calls.hpp"
#include "records/common_readers.hpp"
#include "runtime/imports.hpp"
#include "runtime/json_values.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "records/native_record.hpp"
#include "trade/named_rows.hpp"
#include "runtime/names.hpp"
#include "records/records.hpp"
#include "records/repr_text.hpp"
#include "session/class.hpp"
#include "session/docs.hpp"
#include "session/events.hpp"
#include "session/operation.hpp"
#include "session/tcp.hpp"
#include "text/cp950.hpp"
#include "text/split.hpp"
#include "trade/record_fields.hpp"
#include "runtime/allocation.hpp"

namespace nb = nanobind;
namespace frames = korvane::frames;
namespace native = korvane::bind::native;
namespace session = korvane::bind::session;
using korvane::bind::attribute;
using korvane::bind::call_method;
using korvane::bind::call_or_park;
using korvane::bind::interned;
using korvane::bind::joined_text;
using korvane::bind::Owned;
using korvane::bind::set_attribute;
using korvane::bind::session::SessionClass;
using korvane::bind::trade::MessageDraft;
using korvane::bind::trade::NamedRows;
using korvane::bind::trade::RecordFields;
using korvane::bind::trade::UnsentChange;
using session::equals;
using session::failure_text;
using session::log;
using session::Refusal;
using session::report;
using session::report_message_failure;
using session::str_of;
using session::text_of;

namespace {

session::Globals names;

constexpr session::TcpSessionTexts kTexts{
    .server_list = "homedesk_server_list",
    .refuse_only_with_on_error = false,
    .switch_refusal_is_msg011 = false,
    .unknown_server = "不存在主機名稱",
};

constexpr session::EventTexts kEvents{
    .connect_failure_report = "tcpclient_on_connected -Exception ",
    .connect_failure_log = "tcpclient_on_connected -Exception ",
    .error_report = "_tcpclient_on_error -Exception ",
    .callback_failure_as_text = false,
    .callback_declares_none = true,
};

// ---------------------------------------------------------------- life cycle

void init(nb::handle self) {
    for (nb::handle field : {interned<"_usersettings">(), interned<"_tcpclient">(), interned<"logger">()})
        set_attribute(self, field, nb::none());
    set_attribute<"_enabled">(self, false);
    for (const char* callback : {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"}) {
        set_attribute(self, interned(callback), nb::none());
    }
    set_attribute<"_replylogic">(self, call_or_park(names.get<"OrderCodec">()));
    set_attribute<"last_disconnect_seconds">(self, 0);
    set_attribute<"last_disconnect_status">(self, false);
}

void start(nb::handle self) {
    Owned settings = session::settings_to_start(self);
    set_attribute<"logger">(self, session::new_logger(names, "homedesk.txt"));
    Owned alive = call_method<"alive">(names.get<"ServiceSpec">());
    Owned raw = names.get<"Raw">();
    set_attribute<"_tcpclient">(
        self, session::new_client(self, names, attribute<"homedesk_default_serverip">(settings),
                                  attribute<"homedesk_default_serverport">(settings), alive,
                                  session::head_set(attribute<"HEAD_CONNECTED">(raw), attribute<"HEAD_VIPMSG">(raw))));
    set_attribute<"_enabled">(self, attribute<"auth_homedesk">(settings));
    set_attribute<"_limmiter">(
        self, call_or_park(names.get<"Limiter">(), attribute<"homedesk_limit_counts">(settings), nb::int_(1000)));
    set_attribute<"webcaller">(self,
                               call_or_park(names.get<"WebCaller">(), attribute<"url">(settings), interned<"">()));
    if (session::may_connect(self)) call_method<"_connect">(self);
}

// The login frame carries the user id as UTF-8. A connect that races close()
// finds the settings gone and sends nothing.
void send_login(nb::handle self) {
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return;
    Owned userid = call_method<"encode">(attribute<"userid">(settings), interned<"utf-8">());
    Owned frame = call_method<"connecting">(names.get<"ServiceSpec">(), userid);
    session::send_on_session(self, frame);
}

void close_session(nb::handle self) {
    set_attribute<"_enabled">(self, false);
    session::close_transport(self);
}

// The record types of the order path as imported, read and written by
// position (see RecordFields); null until the module is made.
native::Layout* g_message_layout = nullptr;
native::Layout* g_response_layout = nullptr;
native::Layout* g_order_layout = nullptr;
native::Layout* g_change_layout = nullptr;
native::Layout* g_reply_layout = nullptr;
native::Layout* g_match_layout = nullptr;
bool g_gather_messages = false;  // Send200's layout is the codec's own message: see MessageDraft

// ---------------------------------------------------------------- incoming frames

// The header fields the session reads, as views into the frame.
struct Header {
    std::string_view head, seq, encode, function, return_code;
};

Header read_header(std::string_view frame) {
    if (frame.size() < frames::kHeaderLength) {
        throw std::runtime_error("frame of " + std::to_string(frame.size()) + " bytes is shorter than its " +
                                 std::to_string(frames::kHeaderLength) + "-byte header");
    }
    return {frame.substr(frames::kHeadOffset, frames::kHeadLength),
            frame.substr(frames::kSeqOffset, frames::kSeqLength),
            frame.substr(frames::kEncodeOffset, frames::kEncodeLength),
            frame.substr(frames::kFunctionOffset, frames::kFunctionLength),
            frame.substr(frames::kReturnCodeOffset, frames::kReturnCodeLength)};
}

template <korvane::bind::NameText RawName>
bool head_is(std::string_view head) {
    Owned expected = attribute<RawName>(names.get<"Raw">());
    if (!PyBytes_Check(expected.ptr())) return false;
    return head == std::string_view(PyBytes_AS_STRING(expected.ptr()), PyBytes_GET_SIZE(expected.ptr()));
}

// Runs one user callback with one record; a callback that raises is reported
// and does not keep the next callback from running.
void deliver(nb::handle self, nb::handle callback, nb::handle record) {
    Owned function = attribute(self, callback);
    if (function.is_none()) return;
    session::guard_exceptions([&] { call_or_park(function, record); },
                              [&](nb::handle failure) { report_message_failure(self, failure_text(failure)); });
}

// One account-report registration: broker id, 0x01, account number, 0x01,
// an empty field and "*". A broker id or account number holding 0x01 would
// shift the fields the service reads; such an account gets the reason why
// it is not registered in place of a body.
struct Registration {
    std::string body;
    std::string refusal;
};

Registration registration_of(nb::handle account) {
    const std::string company = text_of(attribute<"company">(account));
    const std::string actno = text_of(attribute<"actno">(account));
    for (const auto& [field, value] : {std::pair{"company", &company}, std::pair{"actno", &actno}}) {
        if (value->find('\x01') != std::string::npos)
            return {{},
                    "account " + frames::printable(actno) + " not registered for reports: its " + field +
                        " holds the field separator byte 0x01"};
    }
    return {company + '\x01' + actno + "\x01\x01*", {}};
}

// The acknowledgement carries the sequence prefix; every account of the login
// is then registered for its reports. A prefix that is no UTF-8 still replaces
// the earlier one, its bytes replaced, so no order goes out numbered under a
// prefix of an earlier connection: the codec refuses such a prefix.
void acknowledged(nb::handle self, const Header& header) {
    Owned codec = attribute<"_replylogic">(self);
    const std::string_view prefix = header.seq.substr(0, 5);
    PyObject* text = PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "replace");
    if (!text) nb::raise_python_error();
    set_attribute<"_beginseq">(codec, nb::steal(text));
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return;  // closing: nothing more goes out
    Owned values = call_method<"values">(attribute<"accounts">(settings));
    Owned spec = names.get<"ServiceSpec">();
    for (Owned account : korvane::bind::items_of(values)) {
        const Registration registration = registration_of(account);
        if (attribute<"_usersettings">(self).is_none()) return;  // closed by the account's own code
        if (!registration.refusal.empty()) {
            report_message_failure(self, registration.refusal);
            continue;
        }
        nb::bytes body(registration.body.data(), registration.body.size());
        Owned seq = call_method<"encode">(call_method<"getseq">(codec), interned<"utf-8">());
        Owned frame = korvane::bind::item_of(call_method<"msg">(spec, interned<"SU1">(), seq, body), nb::int_(0));
        session::send_on_session(self, frame);
    }
}

// Replies and fills reach the callbacks only for the login's own accounts.
// After close() the settings are gone and nothing is delivered.
bool own_account(nb::handle self, nb::handle orderreply) {
    Owned settings = attribute<"_usersettings">(self);
    if (settings.is_none()) return false;
    Owned account = RecordFields(orderreply, g_reply_layout).get<"investoracno">();
    Owned accounts = attribute<"accounts">(settings);
    int held = korvane::bind::run_or_park([&] { return PySequence_Contains(accounts.ptr(), account.ptr()); });
    if (held < 0) nb::raise_python_error();
    return held == 1;
}

void order_reply(nb::handle self, const Header& header, nb::handle fields) {
    Owned reply = call_method<"Response300">(names.get<"OrderCodec">(), fields);
    Owned orderreply = call_method<"parse_reply">(attribute<"_replylogic">(self), reply, str_of(header.seq));
    if (own_account(self, orderreply)) deliver(self, interned<"on_reply">(), orderreply);
}

// `result` as a tuple of exactly `size` values, as unpacking it in Python demands.
Owned unpacked(nb::handle result, Py_ssize_t size, const char* from) {
    // Unpacking iterates the program's value: its code.
    Owned items = korvane::bind::parked([&] { return PySequence_Tuple(result.ptr()); });
    if (PyTuple_GET_SIZE(items.ptr()) != size) {
        throw nb::value_error(("expected " + std::to_string(size) + " values from " + from + ", got " +
                               std::to_string(PyTuple_GET_SIZE(items.ptr())))
                                  .c_str());
    }
    return items;
}

// A fill the codec has seen before gives no pair: it was delivered already.
void fill(nb::handle self, const Header& header, nb::handle fields) {
    Owned match = call_method<"Response301">(names.get<"OrderCodec">(), fields);
    Owned result = call_method<"parse_match">(attribute<"_replylogic">(self), match, str_of(header.seq));
    if (result.is_none()) return;
    Owned pair = unpacked(result, 2, "parse_match");
    nb::handle orderreply = PyTuple_GET_ITEM(pair.ptr(), 0);
    nb::handle matchreply = PyTuple_GET_ITEM(pair.ptr(), 1);
    if (!own_account(self, orderreply)) return;
    session::FrameInterrupt interrupt;
    interrupt.run([&] { deliver(self, interned<"on_reply">(), orderreply); });
    interrupt.run([&] { deliver(self, interned<"on_match">(), matchreply); });
    interrupt.pass_on();
}

// The service's answer to an order message; return code "0" means accepted.
void order_answer(nb::handle self, const Header& header, nb::handle fields) {
    nb::object code = str_of(header.return_code);
    if (equals(call_method<"strip">(code), interned<"0">())) return;
    Owned seq = call_method<"strip">(str_of(header.seq));
    nb::object message = nb::borrow(fields)[0];
    Owned orderreply = call_method<"parse_error">(attribute<"_replylogic">(self), code, message, seq);
    deliver(self, interned<"on_reply">(), orderreply);
}

// Whether a header field reads as `text`. A field that is not UTF-8 fails the
// frame as ever; one of ASCII, as every real one is, is compared in place
// without becoming a Python text.
bool field_reads(std::string_view field, nb::handle text) {
    if (!PyUnicode_CheckExact(text.ptr())) return equals(str_of(field), text);
    if (!std::all_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        str_of(field);
    }
    return field == korvane::bind::utf8_view(text);
}

void data_frame(nb::handle self, const Header& header, std::string_view frame) {
    std::string restored;
    if (field_reads(header.encode, interned<"1">())) {
        restored = korvane::convert::shift_body_right(frames::kHeaderLength, frame);
        frame = restored;
    }
    std::string_view body;
    if (frame.size() > frames::kHeaderLength + 1) {
        body = frame.substr(frames::kHeaderLength, frame.size() - frames::kHeaderLength - 1);
    }
    const std::string decoded = korvane::text::cp950_to_utf8(body);
    const std::vector<std::string_view> texts = korvane::text::split(decoded, frames::kSplitCode);
    // Built in a buffer a written line left behind, with room for the fields.
    std::string line = korvane::bind::line_buffer();
    line.reserve(64 + decoded.size() + 4 * texts.size());
    line += "tcpclient_on_message -function ";
    korvane::bind::append_bytes_repr(line, header.function);
    line += " reply ";
    korvane::bind::append_list_repr(line, texts);
    log(self, line);
    nb::object fields = nb::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!fields.is_valid()) nb::raise_python_error();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* text = PyUnicode_DecodeUTF8(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()), "strict");
        if (!text) nb::raise_python_error();
        PyList_SET_ITEM(fields.ptr(), static_cast<Py_ssize_t>(i), text);
    }

    Owned spec = names.get<"ServiceSpec">();
    if (field_reads(header.function, attribute<"HOMEDESK_RERLY">(spec))) order_reply(self, header, fields);
    else if (field_reads(header.function, attribute<"HOMEDESK_MATCH">(spec))) fill(self, header, fields);
    else if (field_reads(header.function, attribute<"HOMEDESK_ORDER">(spec))) order_answer(self, header, fields);
}

void on_message(nb::handle self, nb::handle message) {
    session::guard_exceptions(
        [&] {
            char* data = nullptr;
            Py_ssize_t size = 0;
            if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) < 0) nb::raise_python_error();
            std::string_view frame(data, static_cast<std::size_t>(size));
            Header header = read_header(frame);
            if (head_is<"HEAD_CONNECTED">(header.head)) acknowledged(self, header);
            else if (head_is<"HEAD_VIPMSG">(header.head)) data_frame(self, header, frame);
        },
        [&](nb::handle failure) { report_message_failure(self, failure_text(failure)); });
}

// ---------------------------------------------------------------- orders

struct OrderTexts {
    const char* name;                // begin line and on_error prefix
    const char* sign_error;          // signing failed
    const char* sent;                // the numbered message, logged before it is written
    const char* exception;           // numbering or writing failed
    native::Layout* const* request;  // the operation's own request record type
    bool changes_an_order;           // the message changes an order the codec tracks
};

constexpr OrderTexts kNewOrder{
    "order", "orderSend -sign error ", "order -seq ", "orderSend -Exception ", &g_order_layout, false};
constexpr OrderTexts kChange{"replace_order",       "replace_order -sign error ",
                             "replace_order -seq ", "replace_order -Exception ",
                             &g_change_layout,      true};

// A plain ASCII text, as the mode always is, is read in place: signing is
// mostly off, and then this is all an order spends on it.
bool certificate_mode(nb::handle settings) {
    Owned mode = attribute<"checkmode">(settings);
    if (PyUnicode_CheckExact(mode.ptr()) && PyUnicode_IS_COMPACT_ASCII(mode.ptr())) {
        const std::string_view text = korvane::bind::utf8_view(mode);
        return text == "1" || text == "2";
    }
    return PyUnicode_Check(mode.ptr()) && (equals(mode, interned<"1">()) || equals(mode, interned<"2">()));
}

// In certificate mode the message carries the signer id, its signing text and
// the signature of that text.
void sign(nb::handle self, MessageDraft& draft, const OrderTexts& texts) {
    Owned settings = session::open_settings(self, names);
    if (!certificate_mode(settings)) return;
    nb::handle message = draft.record();
    set_attribute<"id">(message, attribute<"signid">(settings));
    set_attribute<"oridata">(message, call_method<"convert_to_str">(names.get<"OrderCodec">(), self, message));
    Owned signer = call_or_park(names.get<"Sign">());
    Owned signed_ = call_method<"sign">(signer, attribute<"signid">(settings), attribute<"oridata">(message),
                                        attribute<"ca_path">(settings), attribute<"ca_password">(settings));
    if (equals(attribute<"isok">(signed_), Py_True)) {
        set_attribute<"signdata">(message, attribute<"sign_data">(signed_));
        return;
    }
    std::string failure =
        texts.sign_error + text_of(attribute<"errorcode">(signed_)) + " " + text_of(attribute<"errormsg">(signed_));
    log(self, failure);
    throw Refusal{str_of(failure), "MSG016"};
}

// "<operation> <request> begin": a request of the module's own record type is
// written straight into the line; anything else through its str().
std::string begin_line(const OrderTexts& texts, nb::handle request) {
    std::string line = korvane::bind::line_buffer();
    line.reserve(256);
    line += texts.name;
    line += ' ';
    if (!native::append_plain_str(line, request.ptr(), **texts.request)) line += text_of(request);
    line += " begin";
    return line;
}

// "<operation> -seq <number> data <logged message>": the line holds the
// first piece; the rest goes in here unless the codec wrote it (see SentLine).
constexpr std::string_view kSentBetween = " data ";

void complete_sent_line(std::string& line, nb::handle number, nb::handle logged) {
    auto view = [](nb::handle value, std::string& kept) -> std::string_view {
        if (PyUnicode_Check(value.ptr())) return korvane::bind::utf8_view(value);
        kept = text_of(value);
        return kept;
    };
    std::string number_text, logged_text;
    line = joined_text({view(number, number_text), kSentBetween, view(logged, logged_text)}, std::move(line));
}

// `codec.order_send(message)`; the session's own codec is called in C++, with
// the gathered values of a message never made, and may write the sent line.
korvane::bind::SentOrder order_send(nb::handle codec, MessageDraft& message, std::string& line) {
    if (const korvane::bind::CodecCalls* own = korvane::bind::own_codec_calls(codec)) {
        const korvane::bind::SentLine into{&line, kSentBetween};
        PyObject* sent[3];
        const int status = message.gathered()
                               ? own->send_values(codec.ptr(), message.values(), MessageDraft::kFieldCount, &into, sent)
                               : own->send(codec.ptr(), message.record().ptr(), &into, sent);
        if (status < 0) throw nb::python_error();
        return {nb::steal(sent[0]), nb::steal(sent[1]), nb::steal(sent[2])};
    }
    Owned items = unpacked(call_method<"order_send">(codec, message.record()), 3, "order_send");
    auto item = [&](Py_ssize_t i) { return nb::borrow(PyTuple_GET_ITEM(items.ptr(), i)); };
    return {item(0), item(1), item(2)};
}

// What an order reads of its session once, at the step that first needs it.
// A close() made meanwhile closes these very objects, and the order is turned
// down at its next read of the settings before anything is numbered.
struct OrderSession {
    Owned logger, client;
};

// Numbers, logs and writes the message; answers its sequence number.
Owned send(nb::handle self, MessageDraft& message, const OrderTexts& texts, const OrderSession& kept) {
    Owned seq;
    std::optional<UnsentChange> change;
    session::guard_exceptions(
        [&] {
            Owned codec = attribute<"_replylogic">(self);
            if (texts.changes_an_order) change.emplace(codec, attribute<"orderno">(message.record()));
            std::string line = korvane::bind::line_buffer();
            line += texts.sent;
            korvane::bind::SentOrder sent = order_send(codec, message, line);
            if (change) change->numbered();
            if (sent.logged.is_valid()) complete_sent_line(line, sent.seq, sent.logged);
            session::log_to(kept.logger, std::move(line));
            session::send_frame(kept.client, sent.frame);
            seq = std::move(sent.seq);
        },
        [&](nb::handle failure) {
            // The answer stays the send's failure, whatever taking the change back meets.
            if (change) session::guard_exceptions([&] { change->take_back(); }, [](nb::handle) {});
            std::string detail = texts.exception + failure_text(failure);
            session::log_to(kept.logger, detail);
            seq = Owned();
            throw Refusal{str_of(detail), "MSG016"};
        });
    return seq;
}

// The account of the request, after the checks both operations share; the
// connection checked is noted for the order.
Owned checked_account(nb::handle self, const RecordFields& request, const RecordFields& response, OrderSession& kept) {
    session::check_rate(self, names);
    response.set<"note">(request.get<"note">());
    kept.client = session::check_connection(self, names);
    Owned account = session::checked_account(self, names, request.get<"actno">());
    if (equals(attribute<"alloworder">(account), Py_False)) throw Refusal{str_of("不允許下單"), "MSG016"};
    return account;
}

using MessageBuilder = MessageDraft (*)(nb::handle self, const RecordFields& request, nb::handle account);

// The steps order and replace_order share: permission, begin line, checks,
// message, signature, numbering and writing.
nb::object place(nb::handle self, nb::handle obj, const OrderTexts& texts, MessageBuilder build) {
    Owned response = RecordFields::fresh(names.get<"DOrderResponse">(), *g_response_layout).made();
    const RecordFields answer(response, g_response_layout);
    std::optional<Refusal> refused;
    try {
        session::check_permission(self, names);
        OrderSession kept{attribute<"logger">(self)};
        session::log_to(kept.logger, begin_line(texts, obj));
        const RecordFields request(obj, *texts.request);
        Owned account = checked_account(self, request, answer, kept);
        MessageDraft message = build(self, request, account);
        sign(self, message, texts);
        Owned seq = send(self, message, texts, kept);
        answer.set<"issend">(Py_True);
        answer.set<"seq">(seq);
    } catch (const Refusal& refusal) {
        refused = refusal;
    }
    // Written and reported outside the catch block: a replaced response type's
    // fields and on_error are the program's code.
    if (refused) {
        answer.set<"errorcode">(str_of(refused->code));
        answer.set<"errormsg">(refused->message);
        report(self, joined_text({texts.name, " - ", text_of(answer.get<"errormsg">())}));
    }
    return std::move(response).object();  // the operation's answer
}

// OrderCodec.Send200(), to be filled by the caller and then made.
RecordFields new_message() {
    return RecordFields::fresh(attribute<"Send200">(names.get<"OrderCodec">()), *g_message_layout);
}
MessageDraft new_draft() {
    return MessageDraft::fresh(attribute<"Send200">(names.get<"OrderCodec">()), *g_message_layout, g_gather_messages);
}
template <korvane::bind::NameText Constant>
Owned codec_constant() {
    return attribute(names.get<"OrderCodec">(), interned<Constant>());
}

// While the module's Common answers with korvane's own reader, the product
// kind is worked out here; a reader replaced there or on Common is called.
Owned product_kind(nb::handle productid) {
    Owned reader = attribute<"get_productkind">(names.get<"Common">());
    if (reader.ptr() == korvane::bind::common_readers().get_productkind && PyUnicode_CheckExact(productid.ptr()) &&
        PyUnicode_IS_ASCII(productid.ptr())) {
        try {
            const std::string kind = korvane::convert::product_kind(korvane::bind::utf8_view(productid));
            if (PyObject* made = PyUnicode_DecodeUTF8(kind.data(), static_cast<Py_ssize_t>(kind.size()), "strict"))
                return nb::steal(made);
            throw nb::python_error();
        } catch (const std::invalid_argument&) {
            // refused by the reader itself below, with its own message
        }
    }
    return call_or_park(reader, productid);
}

// The fields go out in their text form, which the broker reads as whole lots
// and as a number: 1.5 lots, a price given as text, True or NaN would reach
// it as written. Such a request is turned down before anything is numbered.
bool whole_number(nb::handle value) { return !PyBool_Check(value.ptr()) && PyIndex_Check(value.ptr()); }

bool finite_number(nb::handle value) {
    if (whole_number(value)) return true;
    if (PyFloat_Check(value.ptr())) return std::isfinite(PyFloat_AS_DOUBLE(value.ptr()));
    int decimal = korvane::bind::run_or_park([&, decimal_type = korvane::bind::imported<"Decimal">("decimal")] {
        return PyObject_IsInstance(value.ptr(), decimal_type.ptr());
    });
    if (decimal < 0) nb::raise_python_error();
    return decimal == 1 && session::truthy(call_method<"is_finite">(value));
}

nb::handle checked_quantity(nb::handle orderqty) {
    if (!whole_number(orderqty)) throw Refusal{str_of("orderqty 必須為整數"), "MSG016"};
    return orderqty;
}

nb::handle checked_price(nb::handle price) {
    if (!finite_number(price)) throw Refusal{str_of("price 必須為數值"), "MSG016"};
    return price;
}

MessageDraft new_order_message(nb::handle self, const RecordFields& obj, nb::handle account) {
    checked_price(obj.get<"price">());
    checked_quantity(obj.get<"orderqty">());
    MessageDraft write = new_draft();
    Owned productid = obj.get<"productid">();
    write.set<"exectype">(codec_constant<"NEW_ORDER">());
    write.set<"orderno">(interned<"">());
    write.set<"productkind">(product_kind(productid));
    write.set<"brokerid">(attribute<"company">(account));
    write.set<"investoracno">(obj.get<"actno">());
    write.set<"subact">(obj.get<"subactno">());
    write.set<"productid">(productid);
    write.copy<"bs", "ordertype", "price", "orderqty", "ordercondition">(obj);
    write.set<"opencloseflag">(equals(obj.get<"homedesk">(), interned<"Y">()) ? Owned(nb::borrow(interned<"2">()))
                                                                              : obj.get<"opencloseflag">());
    write.set<"loginid">(attribute<"userid">(session::open_settings(self, names)));
    return write;
}

MessageDraft change_message(nb::handle self, const RecordFields& obj, nb::handle) {
    Owned tracked_record =
        call_method<"get">(attribute<"_ordernoData">(attribute<"_replylogic">(self)), obj.get<"orderno">());
    if (equals(tracked_record, nb::none())) throw Refusal{str_of("委託單不存在"), "MSG016"};
    const RecordFields tracked(tracked_record, nullptr);
    Owned kind = obj.get<"replacetype">();
    if (!equals(kind, codec_constant<"CANCEL_ORDER">()) && !equals(kind, codec_constant<"DELETE_ORDER">()) &&
        !equals(kind, codec_constant<"CHANGE_ORDER">())) {
        throw Refusal{str_of("修改方式不正確"), "MSG016"};
    }
    RecordFields write = new_message();
    write.set<"orderno">(obj.get<"orderno">());
    write.set<"exectype">(kind);
    write.copy<"productkind", "brokerid">(tracked);
    write.set<"investoracno">(obj.get<"actno">());
    write.copy<"subact", "productid", "bs">(tracked);
    Owned exectype = attribute<"exectype">(write.object());
    if (equals(exectype, codec_constant<"CANCEL_ORDER">())) {
        write.copy<"ordertype", "price", "orderqty", "ordercondition">(tracked);
    } else if (equals(exectype, codec_constant<"CHANGE_ORDER">())) {
        write.copy<"orderqty">(tracked);
        write.copy<"ordercondition", "ordertype">(obj);
        write.set<"price">(checked_price(obj.get<"price">()));
    } else if (equals(exectype, codec_constant<"DELETE_ORDER">())) {
        write.set<"orderqty">(checked_quantity(obj.get<"orderqty">()));
        write.copy<"ordertype", "price", "ordercondition">(tracked);
    }
    write.set<"loginid">(attribute<"userid">(session::open_settings(self, names)));
    return MessageDraft::of(std::move(write));
}

constexpr const char* kOrderResultDoc =
    "##### 回傳值 DOrderResponse\n"
    "| 參數 | 型別 | 說明 |\n|---|---|---|\n"
    "| issend | bool | 是否送出 |\n| errorcode | str | 錯誤代碼 |\n| errormsg | str | 錯誤訊息 |\n"
    "| note | str | 傳入的備註 |\n| seq | str | 下單序號 |\n\n";

const char* order_doc() {
    return session::keep(
        "下單\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| obj | DOrderObject | 下單物件 |\n\n" +
        std::string(kOrderResultDoc) +
        "##### 範例\n```python\n"
        "# obj = DOrderObject(actno=\"1234567\", subactno=\"\", productid=\"TXFF5\", bs=\"B\", ordertype=\"M\",\n"
        "#                    price=0, orderqty=5, ordercondition=\"R\", opencloseflag=\"\", homedesk=\"N\",\n"
        "#                    note=\"ordertest\")\n"
        "reply = korvane.homedesk.order(obj)\n"
        "# DOrderResponse(issend=True, errorcode='', errormsg='', note='ordertest', seq='0002')\n```\n");
}

const char* replace_doc() {
    return session::keep(
        "改單\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| obj | DReplaceObject | 下單物件 |\n\n" +
        std::string(kOrderResultDoc) +
        "##### 範例\n```python\n"
        "# obj = DReplaceObject(replacetype=\"5\", orderno=\"A0001\", orderqty=1, actno=\"1234567\",\n"
        "#                      note=\"ordertest\")\n"
        "reply = korvane.homedesk.replace_order(obj)\n"
        "# DOrderResponse(issend=True, errorcode='', errormsg='', note='ordertest', seq='0002')\n```\n");
}

// ---------------------------------------------------------------- reply and fill queries

struct QueryRow {
    session::Operation operation;  // name, reply record and report texts
    const char* route;             // with its first key
    const char* begin_key;         // keys of the two time bounds
    const char* end_key;
    const char* begin_word;  // the same bounds in the begin line
    const char* end_word;
    const char* record_type;
    native::Layout** own_layout;                   // the record type's layout as imported
    std::vector<const char*> fields;               // the rows' keys and the record's fields
    mutable std::vector<PyObject*> interned = {};  // the same, made on first use and kept for the process
};

const QueryRow kReplyQuery{
    {.stem = "query_reply",
     .reply = "DQueryReplyResponse",
     .refusal_report = "query_reply - ",
     .failure_report = "query_reply - Exception ",
     .report_failure_first = false},
    "/DOrderReply?investorNo=",
    "&begin_order_time=",
    "&end_order_time=",
    " begin_order_time",
    " end_order_time",
    "DOrderReply",
    &g_reply_layout,
    {"brokerid",    "investoracno", "networkid",   "ordertime",      "orderno",       "subact",
     "productkind", "productid",    "bs",          "ordertype",      "price",         "orderqty",
     "nomatchqty",  "matchqty",     "delqty",      "ordercondition", "opencloseflag", "ae",
     "odrsrc",      "odrmedia",     "order_src",   "tradedate",      "note",          "aeflag",
     "loginid",     "mdate",        "orderstatus", "statuscode",     "seq",           "rawstatus"}};

const QueryRow kMatchQuery{
    {.stem = "query_match",
     .reply = "DQueryMatchResponse",
     .refusal_report = "query_match - Exception ",
     .failure_report = "query_match - Exception "},
    "/DMatchReply?investorNo=",
    "&beginMatchTime=",
    "&endMatchTime=",
    " begin_match_time",
    " end_match_time",
    "DMatchReply",
    &g_match_layout,
    {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind", "productid", "bs",
     "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2", "note"}};

struct QueryArgs {
    nb::handle actno, count, network_start, network_end, time_start, time_end;
};

// Every value is percent-encoded, so none can add or replace a query key.
std::string route_of(const QueryRow& row, const QueryArgs& a) {
    auto value = [](nb::handle v) { return korvane::http::percent_encode(text_of(v)); };
    return std::string(row.route) + value(a.actno) + "&maxcount=" + value(a.count) +
           "&networkid_st=" + value(a.network_start) + "&networkid_ed=" + value(a.network_end) + row.begin_key +
           value(a.time_start) + row.end_key + value(a.time_end);
}

std::string begin_line(const QueryRow& row, const QueryArgs& a) {
    return std::string(row.operation.stem) + " actno" + text_of(a.actno) + " num_of_query" + text_of(a.count) +
           " network_id_start" + text_of(a.network_start) + " network_id_end" + text_of(a.network_end) +
           row.begin_word + text_of(a.time_start) + row.end_word + text_of(a.time_end) + " begin";
}

const std::vector<PyObject*>& field_names(const QueryRow& row) {
    if (row.interned.empty()) {
        std::vector<PyObject*> made;
        for (const char* field : row.fields) made.push_back(interned(field).release().ptr());
        row.interned = std::move(made);
    }
    return row.interned;
}

nb::list records_of(const QueryRow& row, nb::handle answer_text) {
    nb::object rows = korvane::bind::json_loads(answer_text);
    Owned record_type = names[row.record_type];
    NamedRows made(**row.own_layout, field_names(row));
    nb::list records = korvane::bind::empty_list();
    for (nb::handle item : rows) records.append(nb::handle(made.record(record_type, item)));
    return records;
}

nb::object run_query(nb::handle self, const QueryRow& row, const QueryArgs& args) {
    const session::Operation& op = row.operation;
    return session::run(self, names, op, [&]() -> Owned {
        session::check_permission(self, names);
        log(self, begin_line(row, args));
        session::check_rate(self, names);
        session::checked_account(self, names, args.actno);
        Owned answer = call_method<"post">(attribute<"webcaller">(self), str_of(route_of(row, args)), interned<"">());
        log(self, std::string(op.stem) + " -response " + text_of(answer));
        if (!session::truthy(attribute<"ok">(answer))) throw Refusal{attribute<"errormessage">(answer)};
        return session::reply(names, op, true, nb::str(""),
                              records_of(row, attribute<"text">(attribute<"data">(answer))));
    });
}

const char* query_doc(const char* summary, const char* begin, const char* end, const char* begin_text,
                      const char* end_text, const char* ok_row, const char* data_row, const char* name,
                      const char* example_answer) {
    return session::keep(std::string(summary) +
                         "\n\n##### 參數\n| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n"
                         "| networkid_st | str | 網路單號起 |\n| networkid_ed | str | 網路單號迄 |\n| " +
                         begin + " | str | " + begin_text + " |\n| " + end + " | str | " + end_text +
                         " |\n\n##### 回傳值 QueryReplyResponse\n| 型別 | 說明 |\n|---|---|\n" + ok_row +
                         "\n| error | str | 錯誤訊息 |\n" + data_row +
                         "\n\n##### 範例\n```python\nreply = korvane.homedesk." + name +
                         "(\"1234567\", 10, \"\", \"\", \"\", \"\")\nprint(reply)\n" + example_answer + "\n```\n");
}

// The session keeps all it has in its Python fields.
struct HomeDeskState {};

void def_query(SessionClass& cls, const QueryRow& row, const char* begin_name, const char* end_name, const char* doc) {
    const char* signature = session::keep(std::string("def ") + row.operation.stem +
                                          "(self, actno, num_of_query, network_id_start, network_id_end, " +
                                          begin_name + ", " + end_name + ") -> " + row.operation.reply);
    cls.def(
        row.operation.stem,
        [&row](nb::handle self, nb::handle actno, nb::handle count, nb::handle start, nb::handle end,
               nb::handle time_start, nb::handle time_end) {
            return run_query(self, row, QueryArgs{actno, count, start, end, time_start, time_end});
        },
        nb::arg("actno").none(), nb::arg("num_of_query").none(), nb::arg("network_id_start").none(),
        nb::arg("network_id_end").none(), nb::arg(begin_name).none(), nb::arg(end_name).none(), nb::sig(signature),
        doc);
}

}  // namespace

NB_MODULE(homedesk, m) {
    korvane::bind::begin_module(m);
    names.bind(m);
    korvane::bind::import_public(m, {"korvane.core.tcpclient", "korvane.core.webcaller", "korvane.core.logger",
                                     "korvane.core.common", "korvane.core.limiter", "korvane.core.error",
                                     "korvane.core.sign", "korvane.trade.homerecs", "korvane.trade.ordercodec"});
    // The names the class's declared callback types use, so that they resolve.
    korvane::bind::import_names(m, "typing", {"Any", "Callable", "Optional"});
    g_message_layout = &native::layout_of(m.attr(interned<"OrderCodec">()).attr(interned<"Send200">()));
    g_gather_messages = MessageDraft::gatherable(*g_message_layout);
    g_response_layout = &native::layout_of(m.attr(interned<"DOrderResponse">()));
    g_order_layout = &native::layout_of(m.attr(interned<"DOrderObject">()));
    g_change_layout = &native::layout_of(m.attr(interned<"DReplaceObject">()));
    g_reply_layout = &native::layout_of(m.attr(interned<"DOrderReply">()));
    g_match_layout = &native::layout_of(m.attr(interned<"DMatchReply">()));

    korvane::bind::session::SessionType<HomeDeskState> cls(
        m, "HomeDesk",
        {{"on_error", "Optional[Callable[[Any, Any], None]]"},
         {"on_connected", "Optional[Callable[[Any, Any], None]]"},
         {"on_disonnected", "Optional[Callable[[Any, Any], None]]"},
         {"on_reply", "Optional[Callable[[Any, DOrderReply], None]]"},
         {"on_match", "Optional[Callable[[Any, DMatchReply], None]]"}});
    cls.init(&init).def("start", &start).def("_connect", &session::connect);
    session::def_server_operations(cls, names, kTexts, "homedesk");
    cls.def("_tcpclient_on_message", &on_message, nb::arg("message").none());
    session::def_connection_events(cls, kEvents, &send_login);
    cls.def(
           "order", [](nb::handle self, nb::handle obj) { return place(self, obj, kNewOrder, &new_order_message); },
           nb::arg("obj").none(), nb::sig("def order(self, obj: DOrderObject) -> DOrderResponse"), order_doc())
        .def(
            "replace_order", [](nb::handle self, nb::handle obj) { return place(self, obj, kChange, &change_message); },
            nb::arg("obj").none(), nb::sig("def replace_order(self, obj: DReplaceObject) -> DOrderResponse"),
            replace_doc());
    def_query(
        cls, kReplyQuery, "begin_order_time", "end_order_time",
        query_doc("查詢委託回報", "beginOrderTime", "endOrderTime", "委託時間起", "委託時間迄",
                  "| ok | bool | True 成功 /False 失敗 |", "| data | List[OrderReply] | 回報集合 |", "query_reply",
                  "# DQueryReplyResponse(ok=True, error='', data=[DOrderReply(brokerid='F002000',\n"
                  "#     investoracno='1234567', networkid='N0001', orderno='A0001', ...), ...])"));
    def_query(cls, kMatchQuery, "begin_match_time", "end_match_time",
              query_doc("查詢成交回報", "begin_match_time", "end_match_time", "成交時間起", "成交時間迄",
                        "| ok|bool | True 成功 /False 失敗 |", "| data | List[MatchReply] | 成回集合 |", "query_match",
                        "# DQueryMatchResponse(ok=True, error='', data=[DMatchReply(brokerid='F002000',\n"
                        "#     investoracno='1234567', networkid='N0001', orderno='A0001', ...), ...])"));
    cls.def("close", &close_session, session::kCloseDoc);
    korvane::bind::finish_module(m);
}
