#pragma once
// The foreign futures feed's packages, without touching Python and without
// allocating: the kinds table that says what each record carries, and a frame
// cut into packages and records. A body is pieces split on "|" (the first is
// not a package); a package is a two-character format code and a detail; a
// detail is an end mark or records split on "@", whose first piece names the
// contract; a record's fields are split on the text separator. Inline: every
// pushed frame passes here, on its way to the callbacks.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "frames/layout.hpp"
#include "homefeed/packages.hpp"
#include "overseasfeed/field_tables.hpp"
#include "text/byte_masks.hpp"
#include "text/codes.hpp"
#include "text/fields.hpp"

namespace korvane::overseasfeed {

// ---------------------------------------------------------------- the kinds

// The seven record kinds of the foreign futures feed: per kind its incoming
// code, its Format constant, the session attributes that go with it, its
// record and reply and the record's values (each with its conversion), in
// the order of the codes "P1" to "P7". The parser's look-up of a code, the
// record types and their fill, Format, the session's callbacks and answer
// queues and the simulator's codes all come from this one table.
inline constexpr std::size_t kKindCount = 7;

struct KindRow {
    std::string_view code;      // incoming code, also the Format value
    std::string_view constant;  // Format member
    const char* callback;       // push callback attribute
    const char* queue;          // answer queue attribute
    const char* slot;           // attribute holding an answer until its end mark
    const char* record;         // record type name
    const char* reply;          // query reply type name
    std::span<const fieldread::FieldSpec>
        values;  // the record's values after the contract's, in wire order after the kind code
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {"P1", "TICKDATATRADE", "on_tick_data_trade", "tickdatatrade_queue", "tickdatatrade_temp", "FTickDataTrade",
     "FTickDataTradeResponse", values::kTrade},
    {"P2", "TICKDATABID", "on_tick_data_bid", "tickdatabid_queue", "tickdatabid_temp", "FTickDataBid",
     "FTickDataBidResponse", values::kBid},
    {"P3", "TICKDATAOFFER", "on_tick_data_offer", "tickdataoffer_queue", "tickdataoffer_temp", "FTickDataOffer",
     "FTickDataOfferResponse", values::kOffer},
    {"P4", "TICKDATAIMPLIED", "on_tick_data_implied", "tickdataimplied_queue", "tickdataimplied_temp",
     "FTickDataImplied", "FTickDataImpliedResponse", values::kImplied},
    {"P5", "TICKDATAHIGHLOW", "on_tick_data_high_low", "tickdatahighlow_queue", "tickdatahighlow_temp",
     "FTickDataHighLow", "FTickDataHighLowResponse", values::kHighLow},
    {"P6", "TICKDATAOPENCLOSE", "on_tick_data_open_close", "tickdataopenclose_queue", "tickdataopenclose_temp",
     "FTickDataOpenclose", "FTickDataOpencloseResponse", values::kOpenClose},
    {"P7", "TICKDATASETTLE", "on_tick_data_settle", "tickdatasettle_queue", "tickdatasettle_temp", "FTickDataSettle",
     "FTickDataSettleResponse", values::kSettle},
}};

namespace detail {

inline constexpr char kSeparator = frames::kSplitCode[0];

inline constexpr text::CodeTable<kKindCount> kCodes(kKindRows, [](const KindRow& row) { return row.code; });

}  // namespace detail

// The row of the kinds table whose code `code` is; -1 for any other text.
inline int kind_of(std::string_view code) { return detail::kCodes.find(code); }

// ---------------------------------------------------------------- frames into packages

enum class Route { Answer, Push, Other };

struct Frame {
    Route route = Route::Other;
    std::string_view body;
};

// Reads the header and checks the body; on failure returns false with the
// reason in `error`. `bad_utf8` tells that the body is not well-formed UTF-8.
inline bool open_frame(std::string_view bytes, Frame& out, std::string& error, bool& bad_utf8) {
    bad_utf8 = false;
    if (bytes.size() < frames::kHeaderLength) {
        error = "frame of " + std::to_string(bytes.size()) + " bytes is shorter than its header of " +
                std::to_string(frames::kHeaderLength);
        return false;
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    out.body = bytes.substr(frames::kHeaderLength);
    if (!homefeed::valid_utf8(out.body)) {
        bad_utf8 = true;
        error = "body is not UTF-8";
        return false;
    }
    out.route = head == frames::head::kForeignQuery  ? Route::Answer
                : head == frames::head::kForeignReal ? Route::Push
                                                     : Route::Other;
    return true;
}

// A piece of a package that carries a kind code.
struct Record {
    int kind;                // row of the kinds table
    std::string_view piece;  // the kind code, then the fields, split on the text separator
};

// A Fault whose contract piece is too short still holds its detail, the
// contract's bytes and its field 0, so Records finds the kinds it carries.
struct Package {
    enum class Type { Records, End, Skipped, Fault };
    Type type = Type::Skipped;
    std::string fault;                                       // Fault: what is wrong with it
    std::array<std::string_view, kContractFields> contract;  // Records: fields 0 to 6 of the first piece
    std::string_view detail;                                 // Records: the pieces, split on "@"
    std::size_t contract_size = 0;                           // Records: bytes of the first piece
};

namespace detail {

// Bytes of the first `count` characters of well-formed UTF-8 text.
inline std::size_t characters(std::string_view text, std::size_t count) {
    // The usual format code, ASCII, without walking its characters.
    if (text.size() >= count &&
        std::all_of(text.begin(), text.begin() + count, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return count;
    std::size_t at = 0;
    while (count-- > 0 && at < text.size()) {
        auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    }
    return at < text.size() ? at : text.size();
}

// The text of `rest` up to the first `separator`, which `rest` then starts
// after; `last` tells that there was none and the whole rest was taken.
[[gnu::always_inline]] inline std::string_view take_piece(std::string_view& rest, char separator, bool& last) {
    std::size_t at = rest.find(separator);
    last = at == std::string_view::npos;
    std::string_view piece = last ? rest : rest.substr(0, at);
    rest = last ? std::string_view() : rest.substr(at + 1);
    return piece;
}

// Cuts the contract's fields at the separators marked in `separators` (bit
// i: byte `at + i` of the detail), from `start` on; the field cut last may
// be cut again when more separators follow. How many fields there are now.
[[gnu::always_inline]] inline std::size_t cut_fields(std::string_view detail, std::size_t at, std::uint32_t separators,
                                                     const char*& start, std::size_t fields, Package& package) {
#pragma GCC unroll 8
    for (; fields < kContractFields && separators; ++fields, separators &= separators - 1) {
        const char* const end = detail.data() + at + std::countr_zero(separators);
        package.contract[fields] = std::string_view(start, static_cast<std::size_t>(end - start));
        start = end + 1;
    }
    return fields;
}

// The contract piece's fields cut at the separators, and its end at the
// "@", that one look at its first thirty-two bytes finds (a longer piece
// is looked at on, sixteen bytes at a time); the piece is counted only to
// word a fault. A contract too short is a fault that still holds the detail
// and its field 0, for the kinds its pieces name.
inline void read_records(std::string_view detail, Package& package) {
    package.detail = detail;
    std::uint32_t ats = text::byte_mask(detail, 0, '@');
    std::uint32_t separators = text::byte_mask(detail, 0, kSeparator);
    if (detail.size() > 16) {
        ats |= text::byte_mask(detail, 16, '@') << 16;
        separators |= text::byte_mask(detail, 16, kSeparator) << 16;
    }
    const std::size_t size = ats                   ? std::size_t(std::countr_zero(ats))
                             : detail.size() <= 32 ? detail.size()
                                                   : std::min(detail.find('@', 32), detail.size());
    package.contract_size = size;
    if (size < 32) separators &= (std::uint32_t(1) << size) - 1;
    const char* start = detail.data();
    // The usual contract, all its fields' ends in the look (its end counted
    // as one), is cut without a check per field.
    if (size <= 32) {
        std::uint64_t ends = separators | std::uint64_t(1) << size;
        std::uint64_t last = ends;  // the last field's end, when there is one: no popcnt in the baseline
#pragma GCC unroll 8
        for (std::size_t i = 1; i < kContractFields; ++i) last &= last - 1;
        if (last) {
#pragma GCC unroll 8
            for (std::size_t i = 0; i < kContractFields; ++i, ends &= ends - 1) {
                const char* const end = detail.data() + std::countr_zero(ends);
                package.contract[i] = std::string_view(start, static_cast<std::size_t>(end - start));
                start = end + 1;
            }
            package.type = Package::Type::Records;
            return;
        }
    }
    std::size_t fields = cut_fields(detail, 0, separators, start, 0, package);
    for (std::size_t at = 32; at < size && fields < kContractFields; at += 16)
        fields = cut_fields(detail, at, text::byte_mask(detail, at, kSeparator) & text::mask_below(size - at), start,
                            fields, package);
    if (fields < kContractFields)
        package.contract[fields++] = std::string_view(start, static_cast<std::size_t>(detail.data() + size - start));
    if (fields < kContractFields) {
        package.type = Package::Type::Fault;
        package.fault = "contract piece has " + std::to_string(text::count_fields(detail.substr(0, size), kSeparator)) +
                        " fields, needs " + std::to_string(kContractFields);
        return;
    }
    package.type = Package::Type::Records;
}

inline void read_package(Route route, std::string_view text, Package& package) {
    std::size_t code_size = characters(text, 2);
    std::string_view format = text.substr(0, code_size);
    std::string_view detail = text.substr(code_size);
    package.type = Package::Type::Skipped;
    package.detail = {};
    package.contract[0] = {};
    package.contract_size = 0;
    if (route == Route::Answer) {
        if (detail.empty()) {
            package.type = Package::Type::Fault;
            package.fault = "answer package without detail";
        } else if (detail.front() == '0') {
            package.type = Package::Type::End;
        } else {
            read_records(detail, package);
        }
        return;
    }
    if (format != "PT" || detail == frames::kEnd) return;
    read_records(detail, package);
}

}  // namespace detail

// The packages of a body, in order. Answers: a detail starting with "0" is
// an end mark, an empty detail a fault; the format code is not looked at.
// Pushes: packages of another format than "PT" and end markers are skipped.
class Packages {
public:
    Packages(Route route, std::string_view body) : route_(route) {
        std::size_t bar =
            route == Route::Other ? std::string_view::npos : text::find_near(body, frames::kPackageSeparator);
        done_ = bar == std::string_view::npos;
        if (!done_) rest_ = body.substr(bar + 1);
    }

    // The next package into `out` (reused from call to call); false after the last.
    bool next(Package& out) {
        if (done_) return false;
        detail::read_package(route_, detail::take_piece(rest_, frames::kPackageSeparator, done_), out);
        return true;
    }

private:
    Route route_;
    std::string_view rest_;
    bool done_;
};

// The pieces of a Records package's detail (or a Fault's) that carry a kind
// code, in order (the contract piece included, should it carry one: its first
// field is its code, already cut).
class Records {
public:
    explicit Records(const Package& package)
        : contract_(package.detail.substr(0, package.contract_size)),
          contract_kind_(kind_of(package.contract[0])),
          rest_(package.detail.substr(std::min(package.contract_size + 1, package.detail.size()))),
          done_(package.contract_size >= package.detail.size()) {}

    bool next(Record& out) {
        if (contract_kind_ >= 0) {
            out = {std::exchange(contract_kind_, -1), contract_};
            return true;
        }
        while (!done_) {
            std::string_view piece = detail::take_piece(rest_, '@', done_);
            // The code ends at the first separator; no code is longer than four
            // bytes, so the search stops at the fifth instead of crossing the piece.
            std::size_t code = 0;
            while (code < piece.size() && code <= detail::kCodes.kLongest && piece[code] != detail::kSeparator) ++code;
            int kind = kind_of(piece.substr(0, code));
            if (kind >= 0) {
                out = {kind, piece};
                return true;
            }
        }
        return false;
    }

private:
    std::string_view contract_;
    int contract_kind_;  // -1 once handed out, or when it carries no code
    std::string_view rest_;
    bool done_;
};

}  // namespace korvane::overseasfeed
