#pragma once
// The outgoing order message: its fields in wire order, the frame body
// (every field ended by 0x01), the text that is signed (every field but the
// two signature fields, each ended by a blank) and the sequence number.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

}  // namespace korvane::codec
