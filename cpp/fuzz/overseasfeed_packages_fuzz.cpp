// Foreign futures frames: header, UTF-8 check, packages, contract and
// records. One package per "|" after the lead; the records are the pieces
// with a kind code (of a package whose contract is malformed too), and the
// walkers agree with a plain split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "overseasfeed/packages.hpp"
#include "frames/layout.hpp"
#include "text/fields.hpp"
#include "text/split.hpp"

namespace overseasfeed = korvane::overseasfeed;
namespace frames = korvane::frames;
using korvane::fuzz::check;

namespace {

// The kinds table searched row by row: what the parser's compiled look-up must agree with.
int plain_kind(std::string_view code) {
    for (std::size_t k = 0; k < overseasfeed::kKindCount; ++k)
        if (overseasfeed::kKindRows[k].code == code) return int(k);
    return -1;
}

void check_packages(overseasfeed::Route route, std::string_view body) {
    std::size_t count = 0;
    overseasfeed::Packages packages(route, body);
    overseasfeed::Package package;
    while (packages.next(package)) {
        ++count;
        const bool fault = package.type == overseasfeed::Package::Type::Fault;
        if (fault) check(!package.fault.empty(), "a fault is explained");
        if (package.type != overseasfeed::Package::Type::Records && !fault) continue;
        // A fault's pieces are walked too: an answer's failure stands in for the kinds they carry.
        const std::vector<std::string_view> pieces = korvane::text::split(package.detail, "@");
        const std::vector<std::string_view> contract = korvane::text::split(pieces.front(), frames::kSplitCode);
        check(fault == (contract.size() < overseasfeed::kContractFields), "a fault is a contract short of its fields");
        check(package.contract.front() == contract.front(), "field 0 agrees with a plain split");
        if (!fault)
            check(std::equal(package.contract.begin(), package.contract.end(), contract.begin()),
                  "contract agrees with a plain split");
        std::vector<std::string_view> kinded;
        for (std::string_view piece : pieces)
            if (plain_kind(korvane::text::split(piece, frames::kSplitCode).front()) >= 0) kinded.push_back(piece);
        std::size_t at = 0;
        overseasfeed::Records records(package);
        overseasfeed::Record record;
        while (records.next(record)) {
            check(record.kind >= 0 && record.kind < int(overseasfeed::kKindCount), "record kind in range");
            check(at < kinded.size() && record.piece == kinded[at++], "records are the pieces with a kind code");
            const std::vector<std::string_view> fields = korvane::text::split(record.piece, frames::kSplitCode);
            check(plain_kind(fields.front()) == record.kind, "kind code first");
            check(korvane::text::count_fields(record.piece, frames::kSplitCode[0]) == fields.size(),
                  "field count agrees with a plain split");
            korvane::text::FieldCursor cursor(record.piece, frames::kSplitCode[0]);
            for (std::string_view field : fields) check(cursor.next() == field, "cursor agrees with a plain split");
        }
        check(at == kinded.size(), "every piece with a kind code is a record");
    }
    const std::size_t bar = body.find('|');
    if (route == overseasfeed::Route::Other || bar == std::string_view::npos) {
        check(count == 0, "no packages without a lead");
        return;
    }
    const auto bars = static_cast<std::size_t>(std::count(body.begin() + bar, body.end(), '|'));
    check(count == bars, "one package per piece after the lead");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    overseasfeed::Frame frame;
    std::string error;
    bool bad_utf8 = false;
    if (!overseasfeed::open_frame(bytes, frame, error, bad_utf8)) {
        check(!error.empty(), "a refused frame is explained");
        return 0;
    }
    check(frame.body.size() + frames::kHeaderLength == bytes.size(), "the body follows the header");
    check_packages(frame.route, frame.body);
    // The other routes over the same body, so answers and pushes both get every shape.
    check_packages(frame.route == overseasfeed::Route::Push ? overseasfeed::Route::Answer : overseasfeed::Route::Push,
                   frame.body);
    return 0;
}
