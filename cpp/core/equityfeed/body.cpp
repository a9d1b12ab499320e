/*
 * Classifies a frame by its head, strips the header and tail byte, and gives UTF-8 text that views
 * either the input or a decoded copy; Packages then walks that text one package at a time. Both
 * steps borrow: frame text and package columns point into `bytes` or `out.decoded`, which must
 * outlive them.
 */
#include "equityfeed/body.hpp"

#include <stdexcept>

#include "equityfeed/kinds.hpp"
#include "frames/layout.hpp"
#include "text/codes.hpp"
#include "text/cp950.hpp"
#include "text/fields.hpp"

namespace korvane::equityfeed {

namespace {

constexpr char kSeparator = frames::kSplitCode[0];

// Built at compile time from the code column of the kinds table, so find() returns a row index.
constexpr text::CodeTable<kKindCount> kCodes(kKindRows, [](const KindRow& row) { return row.code; });

}  // namespace

void open_frame(std::string_view bytes, Frame& out) {
    if (bytes.size() < frames::kHeaderLength) {
        throw std::invalid_argument("frame of " + std::to_string(bytes.size()) +
                                    " bytes is shorter than its header of " + std::to_string(frames::kHeaderLength));
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    out.route = head == frames::head::kStockReply  ? Route::Reply
                : head == frames::head::kStockReal ? Route::Push
                                                   : Route::Other;
    // Cleared first so an Other frame, or a throw during decoding, leaves no view of an earlier
    // frame.
    out.text = {};
    if (out.route == Route::Other) return;
    std::string_view body = bytes.substr(frames::kHeaderLength);
    // An empty body has no tail byte, so nothing is removed from it.
    if (!body.empty()) body.remove_suffix(1);  // the tail byte
    if (text::is_ascii(body)) {
        out.text = body;
        return;
    }
    // The decoded copy lives in the Frame so `text` can view it after return.
    out.decoded = text::cp950_to_utf8(body);
    out.text = out.decoded;
}

int kind_of(std::string_view code) { return kCodes.find(code); }

bool Packages::next(Package& out) {
    while (!done_) {
        // The package's end and its column count in one pass.
        const text::Piece cut = text::cut_piece(rest_, frames::kPackageSeparator, kSeparator);
        std::string_view piece = rest_.substr(0, cut.size);
        // A piece with no package separator after it is the last one.
        done_ = !cut.ended;
        if (!done_) rest_.remove_prefix(cut.size + 1);
        bool has_columns = false;
        std::string_view columns;
        int kind = kind_of(text::first_field(piece, kSeparator, columns, has_columns));
        // Unknown codes are skipped; a reply may be its code alone, but a push without columns is
        // skipped too.
        if (kind < 0 || (route_ == Route::Push && !has_columns)) continue;
        out = {kind, columns, cut.separators};  // one ends the code: as many columns as separators
        return true;
    }
    return false;
}

}  // namespace korvane::equityfeed
