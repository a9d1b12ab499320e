#include "overseasfeed/body.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "frames/layout.hpp"
#include "homefeed/packages.hpp"
#include "overseasfeed/kinds.hpp"
#include "text/byte_masks.hpp"
#include "text/codes.hpp"
#include "text/fields.hpp"

namespace korvane::overseasfeed {

namespace {

constexpr char kSeparator = frames::kSplitCode[0];

constexpr text::CodeTable<kKindCount> kCodes(kKindRows, [](const KindRow& row) { return row.code; });

// Bytes of the first `count` characters of well-formed UTF-8 text.
std::size_t characters(std::string_view text, std::size_t count) {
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
void read_records(std::string_view detail, Package& package) {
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

void read_package(Route route, std::string_view text, Package& package) {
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

}  // namespace

bool open_frame(std::string_view bytes, Frame& out, std::string& error, bool& bad_utf8) {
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

int kind_of(std::string_view code) { return kCodes.find(code); }

Packages::Packages(Route route, std::string_view body) : route_(route) {
    std::size_t bar = route == Route::Other ? std::string_view::npos : text::find_near(body, frames::kPackageSeparator);
    done_ = bar == std::string_view::npos;
    if (!done_) rest_ = body.substr(bar + 1);
}

bool Packages::next(Package& out) {
    if (done_) return false;
    read_package(route_, take_piece(rest_, frames::kPackageSeparator, done_), out);
    return true;
}

Records::Records(const Package& package)
    : contract_(package.detail.substr(0, package.contract_size)),
      contract_kind_(kind_of(package.contract[0])),
      rest_(package.detail.substr(std::min(package.contract_size + 1, package.detail.size()))),
      done_(package.contract_size >= package.detail.size()) {}

bool Records::next(Record& out) {
    if (contract_kind_ >= 0) {
        out = {std::exchange(contract_kind_, -1), contract_};
        return true;
    }
    while (!done_) {
        std::string_view piece = take_piece(rest_, '@', done_);
        // The code ends at the first separator; no code is longer than four
        // bytes, so the search stops at the fifth instead of crossing the piece.
        std::size_t code = 0;
        while (code < piece.size() && code <= kCodes.kLongest && piece[code] != kSeparator) ++code;
        int kind = kind_of(piece.substr(0, code));
        if (kind >= 0) {
            out = {kind, piece};
            return true;
        }
    }
    return false;
}

}  // namespace korvane::overseasfeed
