// Order-channel frames as the order session reads them: the body restored
// when transformed, decoded from code page 950, cut into fields; reply and
// fill fields converted as their tables say; the quantities applied to an
// order by the reply and fill rules. An error answer is its decoded text.
#include <cstddef>
#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "codec/order_rules.hpp"
#include "codec/reply_fields.hpp"
#include "convert/numbers.hpp"
#include "convert/shift.hpp"
#include "frames/layout.hpp"
#include "text/cp950.hpp"
#include "text/split.hpp"

namespace codec = korvane::codec;
namespace frames = korvane::frames;
using korvane::fuzz::check;

namespace {

// Reads a quantity text as a whole number. A text that parse_number refuses with invalid_argument
// becomes an empty quantity, so the rules also meet the absent case. Any other exception still
// leaves this function.
codec::Quantity quantity(std::string_view text) {
    try {
        return korvane::convert::parse_number(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// Every field converted as its table says; the texts that name a quantity.
template <std::size_t N>
void convert_fields(const std::array<codec::ReplyField, N>& table, std::span<const std::string_view> fields) {
    // Table and fields are walked together only up to the shorter of the two. A body with fewer
    // fields than the table, or with extra fields past it, is converted only where both exist.
    for (std::size_t i = 0; i < table.size() && i < fields.size(); ++i) {
        try {
            // The converted values are discarded: each call exists so every converter runs on the
            // wire text, and a refusal is swallowed below.
            if (table[i].conversion == codec::Conversion::Float) korvane::convert::parse_float(fields[i]);
            if (table[i].conversion == codec::Conversion::Number) korvane::convert::parse_number(fields[i]);
        } catch (const std::invalid_argument&) {
        }
    }
}

// Gives the field at the position where the table names `name`, looking only at positions that
// both table and fields hold. A name the table lacks, or a position past the last field, gives an
// empty view, the same as an empty wire field.
std::string_view field(std::span<const std::string_view> fields, std::string_view name,
                       std::span<const codec::ReplyField> table) {
    for (std::size_t i = 0; i < table.size() && i < fields.size(); ++i)
        if (table[i].name == name) return fields[i];
    return {};
}

// An order as a record may hold it, its quantities taken from the last fields.
codec::OrderState order_of(std::span<const std::string_view> fields) {
    // Counts from the end: with five fields, back(0) is fields[4] and back(4) is fields[0], while
    // back(5) is past the start and gives an empty view instead of reading out of range.
    auto back = [&](std::size_t k) { return k < fields.size() ? fields[fields.size() - 1 - k] : std::string_view{}; };
    // The last four fields become quantities, the fifth from last is kept as text, and the sixth
    // from last marks the order held only when it is exactly "held".
    return {quantity(back(0)), quantity(back(1)), quantity(back(2)), quantity(back(3)), back(4), back(5) == "held"};
}

// Unchanged and FromReply are exempt; every other status must map through status_pair to a
// non-empty code.
void check_outcome(const codec::Outcome& outcome) {
    if (outcome.status != codec::Status::Unchanged && outcome.status != codec::Status::FromReply)
        check(!codec::status_pair(outcome.status).code.empty(), "a status has its code");
}

template <typename Apply>
void apply(Apply rule) {
    // The three caught types are the refusals expected from quantities the frame supplies. Any
    // other exception escapes to libFuzzer and is reported as a finding.
    try {
        check_outcome(rule());
    } catch (const codec::QuantityError&) {
    } catch (const std::overflow_error&) {      // a sum or difference past the quantity range
    } catch (const codec::NegativeQuantity&) {  // a count below zero, or a reduction below nothing
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view frame(reinterpret_cast<const char*>(data), size);
    // A frame shorter than the header is dropped before any offset into it is read.
    if (frame.size() < frames::kHeaderLength) return 0;
    // Declared outside the branch because frame, and every view taken from it later, point into
    // this string once a body is restored.
    std::string restored;
    // A '1' at the encode offset marks a transformed body. The properties are that restoring keeps
    // the length and that shifting back left reproduces the input exactly.
    if (frame[frames::kEncodeOffset] == '1') {
        restored = korvane::convert::shift_body_right(frames::kHeaderLength, frame);
        check(restored.size() == frame.size(), "restoring keeps the length");
        check(korvane::convert::shift_body_left(frames::kHeaderLength, restored) == frame, "restoring reverses");
        frame = restored;
    }
    std::string_view body;
    // The body leaves out the header and the final byte. Header plus 5 bytes gives a 4-byte body,
    // and header plus 0 or 1 byte gives an empty one.
    if (frame.size() > frames::kHeaderLength + 1)
        body = frame.substr(frames::kHeaderLength, frame.size() - frames::kHeaderLength - 1);
    std::string decoded;
    // A body off code page 950 ends the run quietly, since a decoding refusal is not a broken
    // property.
    try {
        decoded = korvane::text::cp950_to_utf8(body);
    } catch (const korvane::text::CodingError&) {
        return 0;
    }
    // The fields are views into decoded, which stays alive to the end of the function.
    const std::vector<std::string_view> fields = korvane::text::split(decoded, frames::kSplitCode);
    check(!fields.empty(), "a body has at least one field");

    const std::string_view function = frame.substr(frames::kFunctionOffset, frames::kFunctionLength);
    // Only reply and match functions go on to conversion and the order rules; any other function
    // code stops after splitting.
    if (function == frames::function::kHomedeskReply) {
        convert_fields(codec::kReplyFields, fields);
        const codec::ReplyFacts facts{
            .exec = codec::exec_type_of(field(fields, "exectype", codec::kReplyFields)),
            .condition = codec::condition_of(field(fields, "ordercondition", codec::kReplyFields)),
            .orderqty = quantity(field(fields, "orderqty", codec::kReplyFields)),
            .befsqty = quantity(field(fields, "befsqty", codec::kReplyFields)),
            .leavesqty = quantity(field(fields, "leavesqty", codec::kReplyFields))};
        // tracked starts from the record's trailing fields and untracked from OrderState's
        // default. Each rule gets its own state, so neither sees the other's changes.
        codec::OrderState tracked = order_of(fields), untracked;
        apply([&] { return codec::apply_reply(tracked, facts); });
        apply([&] { return codec::apply_untracked_reply(untracked, facts); });
    } else if (function == frames::function::kHomedeskMatch) {
        convert_fields(codec::kFillFields, fields);
        // The fill facts come from the fill table's names, not the reply table's, since the two
        // tables may place fields differently.
        const codec::FillFacts facts{.exec = codec::exec_type_of(field(fields, "exectype", codec::kFillFields)),
                                     .matchqty = quantity(field(fields, "matchqty", codec::kFillFields)),
                                     .leavesqty = quantity(field(fields, "leavesqty", codec::kFillFields)),
                                     .cumqty = quantity(field(fields, "cumqty", codec::kFillFields))};
        codec::OrderState tracked = order_of(fields), untracked;
        apply([&] { return codec::apply_fill(tracked, facts); });
        apply([&] { return codec::apply_untracked_fill(untracked, facts); });
    }
    return 0;
}
