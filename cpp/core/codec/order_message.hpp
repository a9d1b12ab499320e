#pragma once
// The outgoing order message: its fields in wire order, the frame body
// (every field ended by 0x01), the text that is signed (every field but the
// two signature fields, each ended by a blank), the sequence number, the frame
// and its logged form written in one pass, and what sending it does to the
// order it concerns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/constants.hpp"

namespace korvane::codec {

struct MessageField {
    std::string_view name;
    std::string_view text_default;
    bool numeric_default = false;  // the integer 0 instead of a text
    bool signed_ = true;           // part of the signing text
};

inline constexpr std::array<MessageField, 29> kMessageFields = {{
    {"exectype", ""},
    {"orderno", ""},
    {"productkind", ""},
    {"brokerid", ""},
    {"investoracno", ""},
    {"subact", ""},
    {"productid", ""},
    {"bs", ""},
    {"ordertype", ""},
    {"price", "", true},
    {"orderqty", "", true},
    {"ordercondition", ""},
    {"opencloseflag", ""},
    {"ae", ""},
    {"odrsrc", "s"},
    {"odrmedia", ""},
    {"order_src", "A"},
    {"infor_src", "999"},
    {"device", ""},
    {"flowgroup", ""},
    {"tradedate", ""},
    {"ip", ""},
    {"id", "N"},
    {"oridata", "", false, false},
    {"signdata", "", false, false},
    {"note", ""},
    {"op", ""},
    {"aeflag", "0"},
    {"loginid", ""},
}};

inline constexpr std::size_t kMessageFieldCount = kMessageFields.size();

// A field value that would shift every later field on the wire.
class FieldSeparatorError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws the FieldSeparatorError of message field `field`.
[[noreturn]] void throw_separator_error(std::size_t field);

// `texts` holds the UTF-8 text of each message field, in wire order.
std::string order_body(std::span<const std::string_view, kMessageFieldCount> texts);
std::string signing_text(std::span<const std::string_view, kMessageFieldCount> texts);

// `serial` in decimal, zero-padded to at least four digits: a sequence
// number's own part, after its prefix.
class SerialDigits {
public:
    explicit SerialDigits(std::uint64_t serial);
    std::string_view text() const { return {digits_.data(), size_}; }

private:
    std::array<char, 24> digits_;
    std::size_t size_;
};

// `prefix` followed by `serial` in decimal, zero-padded to at least four digits.
std::string sequence_number(std::string_view prefix, std::uint64_t serial);

// An order message's frame and its logged form, sized first and then written
// straight into memory the caller provides (the Python objects themselves):
// no body, frame or escaped text is built on the way.
class OrderFrame {
public:
    // Makes the checks of frames::service::msg, throwing what it throws, or
    // first the separator error of order_body when a field holds a separator.
    OrderFrame(std::string_view function, std::string_view seq,
               std::span<const std::string_view, kMessageFieldCount> texts);

    std::size_t frame_size() const;
    // The size of the logged form when every field is printable ASCII: the
    // body with each separator escaped.
    std::size_t plain_logged_size() const;
    // Writes the frame into `frame` and that logged form into `logged`, in one
    // pass; false when a field is not printable ASCII, `logged` then holding
    // nothing of use (see logged()).
    bool write(char* frame, char* logged) const;
    // The logged form of any body; throws the separator error of order_body.
    std::string logged() const;

private:
    std::string_view function_;
    std::string_view seq_;
    std::span<const std::string_view, kMessageFieldCount> texts_;
    std::size_t body_size_ = 0;  // the fields and their separators, without the frame's tail
};

// What sending an order message does to the order it concerns.
enum class SendKind : std::uint8_t { New, Cancel, Change, Delete, Other };

constexpr SendKind send_kind_of(std::string_view exectype) {
    if (exectype == kNewOrder) return SendKind::New;
    if (exectype == kCancelOrder) return SendKind::Cancel;
    if (exectype == kChangeOrder || exectype == kChangeOrderUpper) return SendKind::Change;
    if (exectype == kDeleteOrder) return SendKind::Delete;
    return SendKind::Other;
}

// A cancel, price change or reduction sets the order's pending status;
// `resets_marks` sets its marks back to "1", `reprices` copies the new order
// type, condition and price from the message.
struct PendingChange {
    SendKind kind;
    bool resets_marks;
    bool reprices;
    std::string_view statuscode;
    std::string_view orderstatus;
};

inline constexpr PendingChange kPendingChanges[] = {
    {SendKind::Cancel, true, false, kOrderedCancelCode, kOrderingCancel},
    {SendKind::Change, true, true, kOrderedChangeCode, kOrderingChange},
    {SendKind::Delete, false, false, kStart, kOrderingDel},
};

constexpr const PendingChange* pending_change(SendKind kind) {
    for (const PendingChange& change : kPendingChanges)
        if (change.kind == kind) return &change;
    return nullptr;
}

// The marks of an order just sent.
inline constexpr std::string_view kSentMark = "1";

}  // namespace korvane::codec
