// korvane.core.tcpspec: the frame specifications of the four TCP channels
// (Raw, QuoteSpec, EquityFeedSpec, ServiceSpec) and the server-list entry
// Server. Values come from frames/layout.hpp; docs/protocol.md describes them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "equityfeed/packages.hpp"
#include "frames/builders.hpp"
#include "frames/layout.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/python_class.hpp"
#include "records/row_records.hpp"
#include "runtime/text.hpp"
#include "runtime/names.hpp"
#include "runtime/allocation.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
namespace frames = korvane::frames;

namespace {

// Copies the view into a new Python bytes object, so each constant and built frame reaches Python
// as bytes rather than str.
nb::bytes to_bytes(std::string_view value) { return nb::bytes(value.data(), value.size()); }

// A builder argument as bytes: text is taken as UTF-8, numbers in their text
// form; None and other objects are refused.
std::string field_bytes(nb::handle value, const char* name) {
    // bytes and bytearray are copied byte for byte, so a binary value, NULs included, passes
    // unchanged.
    if (PyBytes_Check(value.ptr())) return std::string(PyBytes_AS_STRING(value.ptr()), PyBytes_GET_SIZE(value.ptr()));
    if (PyByteArray_Check(value.ptr()))
        return std::string(PyByteArray_AS_STRING(value.ptr()), PyByteArray_GET_SIZE(value.ptr()));
    // Python's bool is a subclass of int, so True and False pass this check as well; None fails
    // every check and is refused below.
    if (PyUnicode_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
        return korvane::bind::text_of(value);
    // The message names the argument as the builder names it, for example "userid must be text or
    // bytes".
    throw nb::type_error((std::string(name) + " must be text or bytes").c_str());
}

// Wraps the callable as a function named after its key and stores it through static_method, so the
// plain class can call it without an instance; `extra` carries the nb::arg names the caller sees.
template <typename F, typename... Extra>
void add_static(nb::dict& attrs, const char* name, F&& f, const Extra&... extra) {
    attrs[name] = korvane::bind::static_method(nb::cpp_function(std::forward<F>(f), nb::name(name), extra...));
}

// Every channel spec with a header gets the same Header class and its format as str.
void add_header_attrs(nb::dict& attrs, nb::handle header) {
    attrs["HEADER_FORMAT"] = nb::str(frames::kHeaderFormat.data(), frames::kHeaderFormat.size());
    attrs["Header"] = header;
}

// Raw carries only constants shared by the channels; it has no builders and no Header.
void define_raw(nb::module_& m) {
    nb::dict a;
    a["HEADER_LENGTH"] = frames::kHeaderLength;
    a["END"] = to_bytes(frames::kEnd);
    a["HEAD_CONNECTED"] = to_bytes(frames::head::kConnected);
    a["HEAD_VIPMSG"] = to_bytes(frames::head::kVipMsg);
    // Shared by every channel; the local simulator reads frames with these.
    a["HEAD_LOGIN"] = to_bytes(frames::head::kLogin);
    a["HEAD_ALIVE"] = to_bytes(frames::head::kAlive);
    // kFrameTail is one char; viewing it with length 1 gives a one-byte bytes value.
    a["FRAME_TAIL"] = to_bytes(std::string_view(&frames::kFrameTail, 1));
    a["MAX_BODY_LENGTH"] = frames::kMaxBodyLength;
    korvane::bind::make_plain_class(m, "Raw", a);
}

// Domestic and foreign (F-prefixed) heads sit side by side; SPLIT_CODE is str while the heads are
// bytes.
void define_quote(nb::module_& m, nb::handle header) {
    nb::dict a;
    add_header_attrs(a, header);
    a["HEAD_REAL"] = to_bytes(frames::head::kReal);
    a["HEAD_QUERY"] = to_bytes(frames::head::kQuery);
    a["REG_ITEM"] = to_bytes(frames::head::kRegItem);
    a["UNREG_ITEM"] = to_bytes(frames::head::kUnregItem);
    a["FHEAD_REAL"] = to_bytes(frames::head::kForeignReal);
    a["FHEAD_QUERY"] = to_bytes(frames::head::kForeignQuery);
    a["FREG_ITEM"] = to_bytes(frames::head::kForeignRegItem);
    a["FUNREG_ITEM"] = to_bytes(frames::head::kForeignUnregItem);
    a["SPLIT_CODE"] = nb::str(frames::kSplitCode.data(), frames::kSplitCode.size());
    add_static(
        a, "alive", [](nb::handle text) { return to_bytes(frames::quote::alive(field_bytes(text, "text"))); },
        nb::arg("text"));
    add_static(
        a, "connecting",
        [](nb::handle userid) { return to_bytes(frames::quote::connecting(field_bytes(userid, "userid"))); },
        nb::arg("userid"));
    // Adapts a five-field builder into a Python-callable lambda that converts each argument with
    // field_bytes, so data and xdata share one conversion and differ only in the builder they
    // forward to.
    auto request = [](auto build) {
        return [build](nb::handle userid, nb::handle head, nb::handle kind, nb::handle productkind,
                       nb::handle productid) {
            return to_bytes(build(field_bytes(userid, "userid"), field_bytes(head, "head"), field_bytes(kind, "kind"),
                                  field_bytes(productkind, "productkind"), field_bytes(productid, "productid")));
        };
    };
    // The generic lambda forwards the five converted strings to the builder in the order they were
    // given.
    add_static(a, "data", request([](auto... v) { return frames::quote::data(v...); }), nb::arg("userid"),
               nb::arg("head"), nb::arg("kind"), nb::arg("productkind"), nb::arg("productid"));
    add_static(a, "xdata", request([](auto... v) { return frames::quote::xdata(v...); }), nb::arg("userid"),
               nb::arg("head"), nb::arg("kind"), nb::arg("productkind"), nb::arg("productid"));
    // Takes eight fields; each goes through field_bytes, so a refused one raises TypeError naming
    // it.
    add_static(
        a, "overseasrecs",
        [](nb::handle userid, nb::handle head, nb::handle format, nb::handle exchange, nb::handle symbol, nb::handle ym,
           nb::handle cp, nb::handle strike) {
            return to_bytes(frames::quote::overseasrecs(
                field_bytes(userid, "userid"), field_bytes(head, "head"), field_bytes(format, "format"),
                field_bytes(exchange, "exchange"), field_bytes(symbol, "symbol"), field_bytes(ym, "ym"),
                field_bytes(cp, "cp"), field_bytes(strike, "strike")));
        },
        nb::arg("userid"), nb::arg("head"), nb::arg("format"), nb::arg("exchange"), nb::arg("symbol"), nb::arg("ym"),
        nb::arg("cp"), nb::arg("strike"));
    korvane::bind::make_plain_class(m, "QuoteSpec", a);
}

// Builds TransCode from the stock feed's kinds table, then the equity spec with stock-specific
// heads.
void define_equity(nb::module_& m, nb::handle header) {
    // Request codes equal the package codes of the records they ask for: the
    // stock feed's kinds table, by member name.
    std::vector<korvane::equityfeed::KindRow> rows(korvane::equityfeed::kKindRows.begin(),
                                                   korvane::equityfeed::kKindRows.end());
    // Sorting by member name fixes the order in which TransCode's attributes are defined, whatever
    // the order of kKindRows.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.member < b.member; });
    nb::dict codes;
    // Both the member name and the code become str attributes, so TransCode.X answers the code
    // string.
    for (const auto& row : rows) codes[korvane::bind::str_of(row.member)] = korvane::bind::str_of(row.code);
    // TransCode is made as a class of its own with the nested qualified name, then placed in the
    // spec's attributes below so it is reachable as EquityFeedSpec.TransCode.
    nb::object trans_code = korvane::bind::make_plain_class(m, "TransCode", codes, "EquityFeedSpec.TransCode");

    nb::dict a;
    add_header_attrs(a, header);
    // Stock heads go under the same attribute names the quote spec uses, so a session reads
    // HEAD_REAL and the rest alike on either spec.
    a["HEAD_REAL"] = to_bytes(frames::head::kStockReal);
    a["HEAD_REPLY"] = to_bytes(frames::head::kStockReply);
    a["HEAD_QUERY"] = to_bytes(frames::head::kStockQuery);
    a["REG_ITEM"] = to_bytes(frames::head::kStockRegItem);
    a["UNREG_ITEM"] = to_bytes(frames::head::kStockUnregItem);
    a["SPLIT_CODE"] = nb::str(frames::kSplitCode.data(), frames::kSplitCode.size());
    a["TransCode"] = trans_code;
    add_static(
        a, "alive", [](nb::handle text) { return to_bytes(frames::equity::alive(field_bytes(text, "text"))); },
        nb::arg("text"));
    add_static(
        a, "connecting",
        [](nb::handle userid) { return to_bytes(frames::equity::connecting(field_bytes(userid, "userid"))); },
        nb::arg("userid"));
    add_static(
        a, "data",
        [](nb::handle userid, nb::handle head, nb::handle code, nb::handle item) {
            return to_bytes(frames::equity::data(field_bytes(userid, "userid"), field_bytes(head, "head"),
                                                 field_bytes(code, "code"), field_bytes(item, "item")));
        },
        nb::arg("userid"), nb::arg("head"), nb::arg("code"), nb::arg("item"));
    korvane::bind::make_plain_class(m, "EquityFeedSpec", a);
}

// Function codes are str; the key HOMEDESK_RERLY is published as spelled.
void define_service(nb::module_& m, nb::handle header) {
    nb::dict a;
    add_header_attrs(a, header);
    a["HOMEDESK_ORDER"] = nb::str(frames::function::kHomedeskOrder.data(), frames::function::kHomedeskOrder.size());
    a["HOMEDESK_RERLY"] = nb::str(frames::function::kHomedeskReply.data(), frames::function::kHomedeskReply.size());
    a["HOMEDESK_MATCH"] = nb::str(frames::function::kHomedeskMatch.data(), frames::function::kHomedeskMatch.size());
    // Unlike the other channels, this alive frame takes no argument.
    add_static(a, "alive", []() { return to_bytes(frames::service::alive()); });
    add_static(
        a, "connecting",
        [](nb::handle userid) { return to_bytes(frames::service::connecting(field_bytes(userid, "userid"))); },
        nb::arg("userid"));
    add_static(
        a, "msg",
        [](nb::handle code, nb::handle seq, nb::handle body) {
            // Checked before field_bytes, which would also accept text or numbers: only bytes or
            // bytearray is a body here.
            if (!PyBytes_Check(body.ptr()) && !PyByteArray_Check(body.ptr()))
                throw nb::type_error("body must be bytes");
            frames::service::Message message =
                frames::service::msg(field_bytes(code, "code"), field_bytes(seq, "seq"), field_bytes(body, "body"));
            // Answers a pair: the frame to send and its text to log; the log text is built with
            // its size, so embedded NULs stay.
            return korvane::bind::tuple_of(to_bytes(message.frame),
                                           nb::str(message.logged.c_str(), message.logged.size()));
        },
        nb::arg("code"), nb::arg("seq"), nb::arg("body"));
    korvane::bind::make_plain_class(m, "ServiceSpec", a);
}

// Server(row): one entry of a login answer's server list; the row keys are
// "name", "ip" and "port", each taken as received.
const korvane::bind::RowRecord kServer{
    "Server",
    "",
    korvane::bind::RowInput::AnyMapping,
    {{"name", korvane::bind::Read::Text}, {"ip", korvane::bind::Read::Text}, {"port", korvane::bind::Read::Text}},
    korvane::bind::Keys::Named,
    "row"};

}  // namespace

// The Header namedtuple is made first because three of the specs take it.
NB_MODULE(tcpspec, m) {
    // Setting module to this module's name lets repr and pickle place Header here rather than in
    // collections.
    nb::object header = nb::module_::import_("collections")
                            .attr(interned<"namedtuple">())(
                                "Header", nb::make_tuple("head", "seq", "encode", "function", "returnCode", "length"),
                                nb::arg("module") = m.attr(interned<"__name__">()));
    // One class serves the three specifications; pickle and tools find it under the first.
    header.attr(interned<"__qualname__">()) = "QuoteSpec.Header";
    // Raw is defined without the header, as it carries no Header attribute.
    define_raw(m);
    define_quote(m, header);
    define_equity(m, header);
    define_service(m, header);
    // Server takes a mapping row; the record definition above gives its three text fields.
    korvane::bind::make_row_class(m, kServer,
                                  "One entry of a login answer's server list: name, ip and port as received.");
    // Called last, after every class and attribute is on the module.
    korvane::bind::finish_module(m);
}
