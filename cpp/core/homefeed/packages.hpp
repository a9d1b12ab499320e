#pragma once
// The domestic futures feed's packages, without touching Python: the kinds
// table that says what each one carries, a frame cut into packages (header
// and head, strict UTF-8 check of the body, packages split on "|", kind code
// and detail of each), and a package's detail ("@"-separated field texts in
// wire order) read into its record as its kind's row describes it. Inline:
// every pushed frame passes here, on its way to the callbacks.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/numbers.hpp"
#include "frames/layout.hpp"
#include "homefeed/field_tables.hpp"
#include "text/byte_masks.hpp"
#include "text/fields.hpp"

namespace korvane::homefeed {

// ---------------------------------------------------------------- the kinds

// The eight message kinds of the domestic futures feed: per kind its session
// attributes, its record and reply and the record's fields (each with its
// conversion), the request kinds that ask for it and the incoming codes that
// carry it. The parser's dispatch and field conversion, the record and reply
// types, Format, the session's requests, queries and answer queues and the
// simulator's answer codes all come from this one table.
enum class Kind : std::uint8_t { Trade, HighLow, BeforeTrade, Open, BidOffer, BeforeBidOffer, Index, Settle };
inline constexpr std::size_t kKindCount = 8;

struct KindRow {
    Kind kind;
    std::string_view prefix;    // attribute prefix of slot and list: "i020"
    const char* queue;          // answer queue attribute
    std::string_view record;    // record type name
    const char* reply;          // query reply type name
    std::string_view callback;  // push callback attribute
    std::string_view request;   // Format member of the request kind, "I020"; its value is the digits, "20"
    std::string_view
        x_request;  // Format member and value of the X form ("X020"), empty where none; also an incoming code
    std::array<std::string_view, 2>
        codes;  // incoming two-digit codes (Format's "<request>_HEAD"); the first answers a query
    std::span<const FieldSpec> fields;  // the record's fields
    // Wire fields that map one to one onto the first record fields; any
    // further wire fields come in (price, quantity) pairs that fill the two
    // list fields (extra wire fields of a record without them are not read).
    std::size_t scalar_count;
    const char* product_field;  // the record field naming the product (or index) the record is about
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {Kind::Trade,
     "i020",
     "i020_queue",
     "DTickDataTrade",
     "DTickDataTradeResponse",
     "on_tick_data_trade",
     "I020",
     "X020",
     {"21", "51"},
     fields::kTrade,
     8,
     "commodityid"},
    {Kind::HighLow,
     "i021",
     "i021_queue",
     "DTickDataHighLow",
     "DTickDataHighLowResponse",
     "on_tick_data_high_low",
     "I021",
     "X021",
     {"25", "55"},
     fields::kHighLow,
     4,
     "commodityid"},
    {Kind::BeforeTrade,
     "i022",
     "i022_queue",
     "DTickDataBeforeTrade",
     "DTickDataBeforeTradeResponse",
     "on_tick_data_before_trade",
     "I022",
     "",
     {"27", "57"},
     std::span(fields::kTrade).first(8),
     8,
     "commodityid"},
    {Kind::Open,
     "i023",
     "i023_queue",
     "DTickDataOpen",
     "DTickDataOpenResponse",
     "on_tick_data_open",
     "I023",
     "",
     {"26", "56"},
     fields::kOpen,
     4,
     "commodityid"},
    {Kind::BidOffer,
     "i080",
     "i080_queue",
     "DTickDataBidOffer",
     "DTickDataBidOfferResponse",
     "on_tick_data_bid_offer",
     "I080",
     "X080",
     {"22", "52"},
     fields::kBook,
     21,
     "commodityid"},
    {Kind::BeforeBidOffer,
     "i082",
     "i082_queue",
     "DTickDataBeforeBidOffer",
     "DTickDataBeforeBidOfferResponse",
     "on_tick_data_before_bid_offer",
     "I082",
     "",
     {"28", "58"},
     fields::kBook,
     21,
     "commodityid"},
    {Kind::Index,
     "i060",
     "i060_queue",
     "DIndexData",
     "DIndexDataResponse",
     "on_index_data",
     "I060",
     "X060",
     {"15", ""},
     fields::kIndex,
     3,
     "index_kind"},
    {Kind::Settle,
     "i072",
     "i072_queue",
     "DTickDataSettle",
     "DTickDataSettleResponse",
     "on_tick_data_settle",
     "I072",
     "",
     {"33", "63"},
     fields::kSettle,
     23,
     "commodityid"},
}};

// A row's one-to-one wire fields are its record's fields other than the two
// lists, which come last: a count out of step with the field table would read
// a list field as a scalar or write past the record.
consteval bool scalar_counts_agree() {
    for (const KindRow& row : kKindRows) {
        std::size_t scalars = 0;
        bool lists = false;
        for (const auto& field : row.fields) {
            const bool list =
                field.type == fieldread::FieldType::FloatList || field.type == fieldread::FieldType::IntList;
            if (lists && !list) return false;
            lists = lists || list;
            scalars += list ? 0 : 1;
        }
        if (scalars != row.scalar_count) return false;
    }
    return true;
}
static_assert(scalar_counts_agree(), "a kinds row's scalar_count must be its record's fields other than the lists");

// X request kinds that select no record of their own (Format still names them).
inline constexpr std::array<std::string_view, 1> kOtherXRequests{"X010"};

inline constexpr const KindRow& row_of(Kind kind) { return kKindRows[static_cast<std::size_t>(kind)]; }

namespace detail {

inline constexpr std::uint8_t kNone = 0xff;

// Two-digit codes by their number, made from the table once.
inline constexpr std::array<std::uint8_t, 100> kByTwoDigits = [] {
    std::array<std::uint8_t, 100> by_digits{};
    by_digits.fill(kNone);
    for (const KindRow& row : kKindRows)
        for (std::string_view code : row.codes)
            if (code.size() == 2)
                by_digits[(code[0] - '0') * 10 + (code[1] - '0')] = static_cast<std::uint8_t>(row.kind);
    return by_digits;
}();

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail

// The kind an incoming code selects: a two-digit code or an X code of the
// table; any other code selects nothing.
inline std::optional<Kind> kind_of_code(std::string_view code) {
    if (code.size() == 2) {
        if (!detail::is_digit(code[0]) || !detail::is_digit(code[1])) return std::nullopt;
        std::uint8_t kind = detail::kByTwoDigits[(code[0] - '0') * 10 + (code[1] - '0')];
        if (kind == detail::kNone) return std::nullopt;
        return static_cast<Kind>(kind);
    }
    for (const KindRow& row : kKindRows)
        if (!row.x_request.empty() && code == row.x_request) return row.kind;
    return std::nullopt;
}

// ---------------------------------------------------------------- frames into packages

enum class FrameRole { Answer, Push, Other };

struct Frame {
    FrameRole role = FrameRole::Other;
    std::string_view body;
};

namespace detail {

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace detail

// True when `bytes` is well-formed UTF-8 as a strict decoder accepts it
// (no overlong forms, no surrogates, nothing past U+10FFFF).
inline bool valid_utf8(std::string_view bytes) {
    const auto* const start = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = start;
    const auto* end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII, the common case of a quote body, sixty-four bytes at
        // a time, then sixteen, then the body's last sixteen.
#if defined(__SSE2__)
        while (end - p >= 64) {
            const auto* block = reinterpret_cast<const __m128i*>(p);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                             _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            p += 64;
        }
        if (p == end) break;
        if (end - p >= 16) {
            int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            if (high == 0) {
                p += 16;
                continue;
            }
            p += std::countr_zero(static_cast<unsigned>(high));  // to the first byte that is not ASCII
        } else if (end - start >= 16) {
            // The last sixteen bytes of the body at once (those before p were checked already).
            const int checked = 16 - static_cast<int>(end - p);
            const auto* last = reinterpret_cast<const __m128i*>(end - 16);
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(last))) >> checked;
            if (high == 0) break;
            p += std::countr_zero(high);
        }
#endif
        unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= extra; ++i)
            if (!detail::is_continuation(p[i])) return false;
        p += extra + 1;
    }
    return true;
}

// Reads the header and checks the body; on failure returns false with the reason in `error`.
inline bool open_frame(std::string_view bytes, Frame& out, std::string& error) {
    if (bytes.size() < frames::kHeaderLength) {
        error = "frame of " + std::to_string(bytes.size()) + " bytes is shorter than its " +
                std::to_string(frames::kHeaderLength) + "-byte header";
        return false;
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    out.body = bytes.substr(frames::kHeaderLength);
    if (!valid_utf8(out.body)) {
        error = "frame body is not valid UTF-8";
        return false;
    }
    if (head == frames::head::kQuery) out.role = FrameRole::Answer;
    else if (head == frames::head::kReal) out.role = FrameRole::Push;
    else out.role = FrameRole::Other;
    return true;
}

struct Package {
    std::string_view code;
    std::string_view detail;
    std::optional<Kind> kind;
    bool end = false;  // the detail is the end marker
};

// Cuts one non-empty package into kind code and detail: four characters of
// code after a leading capital "X", two otherwise.
inline Package cut_package(std::string_view package) {
    Package out;
    // Only a capital X opens a four-character code. Codes that select a kind
    // are ASCII, so a byte cut agrees with a character cut wherever it matters.
    std::size_t code_length = package.front() == 'X' ? 4 : 2;
    if (package.size() <= code_length) {
        out.code = package;
    } else {
        out.code = package.substr(0, code_length);
        out.detail = package.substr(code_length);
    }
    out.kind = kind_of_code(out.code);
    out.end = out.detail == frames::kEnd;
    return out;
}

// Walks the packages of a push body: the text before the first "|" is not
// a package; every piece after it is, empty pieces included.
class PushPackages {
public:
    explicit PushPackages(std::string_view body) {
        std::size_t bar = text::find_near(body, frames::kPackageSeparator);
        done_ = bar == std::string_view::npos;
        if (!done_) rest_ = body.substr(bar + 1);
    }

    bool next(std::string_view& package) {
        if (done_) return false;
        std::size_t bar = rest_.find(frames::kPackageSeparator);
        if (bar == std::string_view::npos) {
            package = rest_;
            done_ = true;
        } else {
            package = rest_.substr(0, bar);
            rest_ = rest_.substr(bar + 1);
        }
        return true;
    }

private:
    std::string_view rest_;
    bool done_;
};

// ---------------------------------------------------------------- a package into its record

// The (price, quantity) pairs a detail carries after its scalar fields,
// into `pairs`; false with the reason in `error` when its wire fields cannot
// make the kind's record.
inline bool measure(const KindRow& row, std::string_view detail, std::size_t& pairs, std::string& error) {
    std::size_t count = text::count_fields(detail, frames::kFieldSeparator);
    if (count < row.scalar_count) {
        error = std::string(row.record) + ": " + std::to_string(row.scalar_count) + " fields expected, " +
                std::to_string(count) + " received";
        return false;
    }
    pairs = 0;
    if (row.fields.size() == row.scalar_count) return true;  // extra wire fields are not read
    if ((count - row.scalar_count) % 2 != 0) {
        error = std::string(row.record) + ": price and quantity fields must come in pairs";
        return false;
    }
    pairs = (count - row.scalar_count) / 2;
    return true;
}

// "<Record>.<field>: not a number: '<text>'"
inline std::string number_error(const KindRow& row, const FieldSpec& field, std::string_view text) {
    return std::string(row.record) + "." + field.name + ": not a number: '" + std::string(text) + "'";
}

// Reads a detail that measure() took, with its `pairs`, into `out`:
// out.text(i, text), out.real(i, value) or out.whole(i, value) for each
// scalar field in order, then the pairs into the spans out.reals(first, pairs)
// and out.wholes(first + 1, pairs) give, the two list fields' items. Empty
// number fields read as 0. False with the reason in `error` at the first
// number that does not read.
template <typename Out>
bool read_fields(const KindRow& row, std::string_view detail, std::size_t pairs, Out& out, std::string& error) {
    text::FieldCursor wire(detail, frames::kFieldSeparator);
    auto refuse = [&](const FieldSpec& field, std::string_view text) {
        error = number_error(row, field, text);
        return false;
    };
    for (std::size_t i = 0; i < row.scalar_count; ++i) {
        std::string_view text = wire.next();
        const FieldSpec& field = row.fields[i];
        if (field.type == FieldType::Text) {
            out.text(i, text);
        } else if (field.type == FieldType::Float) {
            double value;
            if (convert::read_real(text, value) != convert::Refusal::None) return refuse(field, text);
            out.real(i, value);
        } else {
            std::int64_t value;
            if (convert::read_whole(text, value) != convert::Refusal::None) return refuse(field, text);
            out.whole(i, value);
        }
    }
    if (pairs == 0) return true;
    std::size_t first = row.scalar_count;
    auto prices = out.reals(first, pairs);
    auto quantities = out.wholes(first + 1, pairs);
    for (std::size_t k = 0; k < std::min(prices.size(), quantities.size()); ++k) {
        std::string_view price = wire.next(), quantity = wire.next();
        if (convert::read_real(price, prices[k]) != convert::Refusal::None) return refuse(row.fields[first], price);
        if (convert::read_whole(quantity, quantities[k]) != convert::Refusal::None)
            return refuse(row.fields[first + 1], quantity);
    }
    return true;
}

}  // namespace korvane::homefeed
