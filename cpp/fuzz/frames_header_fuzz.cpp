// Frame headers as read from the wire, and request frames built from any
// field texts: a built frame passes the header check and carries its length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "frames/builders.hpp"
#include "frames/header.hpp"
#include "input.hpp"

namespace frames = korvane::frames;
using korvane::fuzz::check;

namespace {

// Treats the raw input itself as a header; inputs shorter than a header are skipped.
void check_read_header(std::string_view bytes) {
    if (bytes.size() < frames::kHeaderLength) return;
    const frames::HeaderCheck verdict = frames::check_header(bytes.data());
    const bool letters = bytes[0] >= 'A' && bytes[0] <= 'Z' && bytes[1] >= 'A' && bytes[1] <= 'Z';
    const auto* length = reinterpret_cast<const unsigned char*>(bytes.data() + frames::kLengthOffset);
    // Rebuilds the length from four bytes at kLengthOffset, most significant first: bytes 00 00 01
    // 02 give 258.
    const std::uint32_t expected = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                                   (std::uint32_t{length[2]} << 8) | length[3];
    check(frames::body_length(bytes.data()) == expected, "length field is big-endian");
    // A head that is not two capitals must be BadHead whatever the length. With a good head,
    // TooLong must appear exactly when the length exceeds kMaxBodyLength.
    if (!letters) check(verdict == frames::HeaderCheck::BadHead, "a head of two capitals only");
    else check((verdict == frames::HeaderCheck::TooLong) == (expected > frames::kMaxBodyLength), "length limit");
}

// Separators in the body: a refused field never reaches it, so the count is fixed.
std::size_t body_fields(const std::string& frame, bool tail) {
    // Counts fields in the body after the header, leaving out the tail byte when the builder adds
    // one. The count starts at 1 because n separators make n+1 fields: "a|b|c" has two separators
    // and gives 3.
    std::string_view body = std::string_view(frame).substr(frames::kHeaderLength);
    if (tail) body.remove_suffix(1);
    std::size_t count = 1;
    for (std::size_t at = body.find(frames::kSplitCode); at != std::string_view::npos;
         at = body.find(frames::kSplitCode, at + 1))
        ++count;
    return count;
}

// A fields value of 0 skips the field count; the single-text login and alive frames use that.
void check_built(const std::string& frame, std::string_view head, bool tail, std::size_t fields = 0) {
    check(frame.size() >= frames::kHeaderLength, "built frame has a header");
    check(frames::check_header(frame.data()) == frames::HeaderCheck::Ok, "built header passes the check");
    check(std::string_view(frame).substr(0, frames::kHeadLength) == head, "built frame keeps its head");
    // The length field must cover everything after the header, the tail byte included.
    check(frames::body_length(frame.data()) == frame.size() - frames::kHeaderLength, "built frame carries its length");
    if (tail) check(frame.back() == frames::kFrameTail, "frame tail");
    // A value holding a separator would raise this count if it reached the body, so a builder must
    // refuse it with FieldError.
    if (fields > 0) check(body_fields(frame, tail) == fields, "no field forged by a value");
}

// Mixes the library's heads with one-letter, three-letter and lowercase ones, so builders also
// meet heads they may refuse.
constexpr std::string_view kQuoteHeads[] = {frames::head::kQuery,
                                            frames::head::kRegItem,
                                            frames::head::kUnregItem,
                                            frames::head::kForeignQuery,
                                            "Q",
                                            "QQQ",
                                            "qq"};
constexpr std::string_view kStockHeads[] = {frames::head::kStockQuery, frames::head::kStockRegItem,
                                            frames::head::kStockUnregItem, "SX"};

template <typename Build>
void try_build(Build build) {
    try {
        // A FieldError is an expected refusal. A broken check inside build aborts before reaching
        // the catch.
        build();
    } catch (const frames::FieldError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_read_header(std::string_view(reinterpret_cast<const char*>(data), size));

    // The same bytes already read as a header are read again here as a choice byte and
    // length-prefixed texts.
    korvane::fuzz::Input input(data, size);
    const std::uint8_t choice = input.byte();
    // All seven texts are read before the switch, so every case sees the same texts; once the
    // input runs out, they come back empty.
    const std::string_view a = input.text(), b = input.text(), c = input.text(), d = input.text();
    const std::string_view e = input.text(), f = input.text(), g = input.text();
    switch (choice % 6) {
        case 0: {
            // This head byte comes after the seven texts, and an exhausted input picks the first
            // head.
            const std::string_view head = kQuoteHeads[input.byte() % std::size(kQuoteHeads)];
            try_build([&] { check_built(frames::quote::data(a, head, b, c, d), head, false, 4); });
            try_build([&] { check_built(frames::quote::xdata(a, head, b, c, d), head, false, 4); });
            break;
        }
        case 1: {
            const std::string_view head = kQuoteHeads[input.byte() % std::size(kQuoteHeads)];
            try_build([&] { check_built(frames::quote::overseasrecs(a, head, b, c, d, e, f, g), head, false, 7); });
            break;
        }
        case 2: {
            const std::string_view head = kStockHeads[input.byte() % std::size(kStockHeads)];
            try_build([&] { check_built(frames::equity::data(a, head, b, c), head, true, 3); });
            break;
        }
        case 3:
            try_build([&] { check_built(frames::quote::alive(a), frames::head::kAlive, false); });
            try_build([&] { check_built(frames::quote::connecting(a), frames::head::kLogin, false); });
            try_build([&] { check_built(frames::equity::alive(a), frames::head::kAlive, true); });
            try_build([&] { check_built(frames::equity::connecting(a), frames::head::kLogin, true); });
            try_build([&] { check_built(frames::service::connecting(a), frames::head::kLogin, true); });
            break;
        case 4:
            try_build([&] {
                // The third argument takes every byte left, so its length is not limited to one
                // byte.
                const frames::service::Message message = frames::service::msg(a, b, input.rest());
                check_built(message.frame, frames::head::kVipMsg, true);
            });
            break;
        // printable is run on the remaining bytes only for crashes; its result is not checked.
        default: frames::printable(input.rest()); break;
    }
    return 0;
}
