#pragma once
// The stock feed's packages, without touching Python: the kinds table that
// says what each routed package makes, and a frame cut into packages. The
// body (header off, last byte off) is code page 950 text; packages are split
// on "|", columns on the text separator; column 0 is the package code.
// Inline: every pushed frame passes here, on its way to the callbacks.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "equityfeed/field_tables.hpp"
#include "frames/layout.hpp"
#include "text/codes.hpp"
#include "text/cp950.hpp"
#include "text/fields.hpp"

namespace korvane::equityfeed {

// ---------------------------------------------------------------- the kinds

// The routed package kinds of the stock feed: per kind its code, the Format
// (and request) member naming it, the registration kind that asks for it, its
// push callback and answer queue, and the record it makes (whose column table
// gives each column's conversion). The parser's look-up of a code, the
// records' fill, Format, the registrations' requests, the session's callbacks
// and queues come from this one table.
// What a registration names: each asks for the kinds of its rows.
// The answer queues; listed and over-the-counter answers of one record share one.
// Codes Format names that are never routed.
inline constexpr std::size_t kKindCount = 8;

// What a registration names: each asks for the kinds of its rows.
enum class ItemKind : long { Stock, OtcStock, ListedIndex, OtcIndex };

// The answer queues; listed and over-the-counter answers of one record share one.
enum Queue : std::size_t { BaseQueue, OtcBaseQueue, TickQueue, OpenCloseQueue, IndexQueue, kQueueCount };

inline constexpr const char* kQueueNames[kQueueCount] = {
    "base_data_queue", "otc_base_data_queue", "tick_data_queue", "tick_data_open_close_queue", "index_data_queue",
};

struct KindRow {
    std::string_view code;    // the package code, also the Format value
    std::string_view member;  // Format and request code member, "Data01"
    ItemKind item;            // the registration kind whose requests ask for it
    const char* callback;     // push callback attribute
    Queue queue;              // where its query answers wait
    Record record;            // the record it makes, in kRecords
};

inline constexpr std::array<KindRow, kKindCount> kKindRows{{
    {"1", "Data01", ItemKind::Stock, "on_base_data", BaseQueue, BaseRecord},
    {"22", "OTC_Data01", ItemKind::OtcStock, "on_otc_base_data", OtcBaseQueue, OtcBaseRecord},
    {"6", "Data06", ItemKind::Stock, "on_tick_data", TickQueue, TickRecord},
    {"27", "OTC_Data06", ItemKind::OtcStock, "on_otc_tick_data", TickQueue, TickRecord},
    {"12", "Data12", ItemKind::Stock, "on_tick_data_open_close", OpenCloseQueue, OpenCloseRecord},
    {"32", "OTC_Data11", ItemKind::OtcStock, "on_otc_tick_data_open_close", OpenCloseQueue, OpenCloseRecord},
    {"10", "Data10", ItemKind::ListedIndex, "on_index_data", IndexQueue, IndexRecord},
    {"33", "OTC_Data12", ItemKind::OtcIndex, "on_otc_index_data", IndexQueue, IndexRecord},
}};

// Codes Format names that are never routed.
struct OtherCode {
    std::string_view code, member;
};
inline constexpr OtherCode kOtherCodes[] = {{"3", "Data03"}, {"24", "OTC_Data03"}};

namespace detail {

inline constexpr char kSeparator = frames::kSplitCode[0];

inline constexpr text::CodeTable<kKindCount> kCodes(kKindRows, [](const KindRow& row) { return row.code; });

}  // namespace detail

// The row of the kinds table whose code is the whole of `code`, or -1.
inline int kind_of(std::string_view code) { return detail::kCodes.find(code); }

// ---------------------------------------------------------------- frames into packages

enum class Route { Reply, Push, Other };

// A body of plain ASCII (the usual one) is its own UTF-8 text and is viewed
// in place; any other is decoded into the frame. Not copyable: the text may
// view the frame's own storage.
struct Frame {
    Route route = Route::Other;
    std::string_view text;  // the body as UTF-8
    std::string decoded;

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};

// Reads the head and decodes the body into `out`. Throws
// std::invalid_argument for a frame shorter than its header and
// text::CodingError for a body that is not code page 950.
inline void open_frame(std::string_view bytes, Frame& out) {
    if (bytes.size() < frames::kHeaderLength) {
        throw std::invalid_argument("frame of " + std::to_string(bytes.size()) +
                                    " bytes is shorter than its header of " + std::to_string(frames::kHeaderLength));
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    out.route = head == frames::head::kStockReply  ? Route::Reply
                : head == frames::head::kStockReal ? Route::Push
                                                   : Route::Other;
    out.text = {};
    if (out.route == Route::Other) return;
    std::string_view body = bytes.substr(frames::kHeaderLength);
    if (!body.empty()) body.remove_suffix(1);  // the tail byte
    if (text::is_ascii(body)) {
        out.text = body;
        return;
    }
    out.decoded = text::cp950_to_utf8(body);
    out.text = out.decoded;
}

struct Package {
    int kind;                  // row of the kinds table
    std::string_view columns;  // after the code, split on the text separator
    std::size_t count;         // columns: 0 when the package is its code alone
};

// The packages of a frame to route, in order: those with an unrouted code
// are left out, and so are push packages without columns.
class Packages {
public:
    Packages(Route route, std::string_view text) : route_(route), rest_(text), done_(route == Route::Other) {}

    // The next package into `out`; false after the last.
    bool next(Package& out) {
        while (!done_) {
            // The package's end and its column count in one pass.
            const text::Piece cut = text::cut_piece(rest_, frames::kPackageSeparator, detail::kSeparator);
            std::string_view piece = rest_.substr(0, cut.size);
            done_ = !cut.ended;
            if (!done_) rest_.remove_prefix(cut.size + 1);
            bool has_columns = false;
            std::string_view columns;
            int kind = kind_of(text::first_field(piece, detail::kSeparator, columns, has_columns));
            if (kind < 0 || (route_ == Route::Push && !has_columns)) continue;
            out = {kind, columns, cut.separators};  // one ends the code: as many columns as separators
            return true;
        }
        return false;
    }

private:
    Route route_;
    std::string_view rest_;
    bool done_;
};

}  // namespace korvane::equityfeed
