// Domestic futures frames: header, UTF-8 check, packages, and each package's
// detail read into its record as the feed session reads it. The UTF-8 check
// agrees with a plain decoder, and the fields read with a plain split.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "frames/layout.hpp"
#include "homefeed/packages.hpp"
#include "text/split.hpp"
#include "utf8.hpp"

namespace homefeed = korvane::homefeed;
using korvane::fuzz::check;
using korvane::fuzz::plain_utf8;

namespace {

// A record being filled: every scalar field once, in order, texts as the plain split cut them.
struct CheckedRecord {
    // The detail cut at kFieldSeparator, set by the aggregate initialiser; next is the index the
    // next scalar callback must carry.
    std::vector<std::string_view> split;
    std::size_t next = 0;
    std::vector<double> prices;
    std::vector<std::int64_t> quantities;

    void scalar(std::size_t i) {
        // Scalar fields must arrive with indices 0, 1, 2 and so on, none skipped or repeated, and
        // each within the plain split.
        check(i == next++, "scalar fields in order");
        check(i < split.size(), "a scalar field the detail holds");
    }
    void text(std::size_t i, std::string_view value) {
        scalar(i);
        check(value == split[i], "a text is its wire field");
    }
    void real(std::size_t i, double) { scalar(i); }
    void whole(std::size_t i, std::int64_t) { scalar(i); }
    // The buffer is resized to the pair count and handed out for read_fields to fill; that is how
    // the pair count is checked afterwards.
    std::span<double> reals(std::size_t, std::size_t count) {
        prices.resize(count);
        return prices;
    }
    std::span<std::int64_t> wholes(std::size_t, std::size_t count) {
        quantities.resize(count);
        return quantities;
    }
};

void check_record(homefeed::Kind kind, std::string_view detail) {
    const homefeed::KindRow& row = homefeed::row_of(kind);
    CheckedRecord record{korvane::text::split(detail, std::string_view(&korvane::frames::kFieldSeparator, 1))};
    std::size_t pairs = 0;
    std::string error;
    // A refusal by measure must carry an error, and is allowed only when the detail lacks the
    // scalar fields or the row has fields beyond its scalars.
    if (!homefeed::measure(row, detail, pairs, error)) {
        check(!error.empty(), "a refused count is explained");
        check(record.split.size() < row.scalar_count || row.fields.size() != row.scalar_count,
              "a count is refused only when short or unpaired");
        return;
    }
    check(record.split.size() >= row.scalar_count, "a taken detail has its scalar fields");
    const bool paired = row.fields.size() != row.scalar_count;
    // Pairs are the fields after the scalars halved and rounded down: with 3 scalars and 8 split
    // fields, pairs is 2. A row with no fields past its scalars has none.
    check(pairs == (paired ? (record.split.size() - row.scalar_count) / 2 : 0),
          "pairs are the fields after the scalars");
    if (!homefeed::read_fields(row, detail, pairs, record, error)) {
        check(!error.empty(), "a refused number is explained");
        return;
    }
    check(record.next == row.scalar_count, "every scalar field read");
    check(record.prices.size() == pairs && record.quantities.size() == pairs, "every pair read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Runs on every input before any framing, comparing the feed's UTF-8 check with a plain
    // decoder.
    check(homefeed::valid_utf8(bytes) == plain_utf8(bytes), "UTF-8 check agrees with a plain decoder");
    homefeed::Frame frame;
    std::string error;
    const bool opened = homefeed::open_frame(bytes, frame, error);
    if (!opened) {
        check(!error.empty(), "a refused frame is explained");
        return 0;
    }
    std::vector<std::string_view> packages;
    // An answer frame is a single package, its whole body, and an empty answer body gives none.
    // Other frames are walked package by package.
    if (frame.role == homefeed::FrameRole::Answer && !frame.body.empty()) packages.push_back(frame.body);
    if (frame.role != homefeed::FrameRole::Answer) {
        homefeed::PushPackages walk(frame.body);
        std::string_view package;
        while (walk.next(package)) packages.push_back(package);
    }
    for (std::string_view package : packages) {
        if (package.empty()) continue;
        const homefeed::Package cut = homefeed::cut_package(package);
        // Code and detail together must cover the whole package, with no byte dropped or shared.
        check(cut.code.size() + cut.detail.size() == package.size(), "code and detail make the package");
        // A detail is read only when cut_package gives a kind and does not mark the package as an
        // end.
        if (cut.kind && !cut.end) check_record(*cut.kind, cut.detail);
    }
    return 0;
}
