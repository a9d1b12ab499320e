// Stock frames: header, code page 950 body, packages and columns. Decoded
// text is valid UTF-8 that encodes back to the page, and the packages and
// their columns agree with a plain split.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "frames/layout.hpp"
#include "equityfeed/packages.hpp"
#include "text/cp950.hpp"
#include "text/split.hpp"
#include "utf8.hpp"

namespace equityfeed = korvane::equityfeed;
namespace frames = korvane::frames;
using korvane::fuzz::check;

namespace {

// The kinds table searched row by row: what the parser's compiled look-up must agree with.
bool routed(std::string_view code) {
    for (const equityfeed::KindRow& row : equityfeed::kKindRows)
        if (row.code == code) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    equityfeed::Frame frame;
    try {
        equityfeed::open_frame(bytes, frame);
    } catch (const std::invalid_argument&) {  // short frame or a body off the code page
        return 0;
    }
    if (frame.route == equityfeed::Route::Other) {
        check(frame.text.empty(), "unrouted frames are not decoded");
        return 0;
    }
    const std::string text(frame.text);
    check(korvane::fuzz::plain_utf8(text), "decoded text is UTF-8");
    check(korvane::text::cp950_to_utf8(korvane::text::utf8_to_cp950(text)) == text,
          "decoded text survives a round trip");
    std::vector<std::string_view> expected;  // the routed packages by a plain split, code and columns rejoined
    for (std::string_view piece : korvane::text::split(text, "|")) {
        const std::vector<std::string_view> columns = korvane::text::split(piece, frames::kSplitCode);
        if (!routed(columns.front())) continue;
        if (frame.route == equityfeed::Route::Push && columns.size() == 1) continue;
        expected.push_back(piece);
    }
    std::size_t at = 0;
    equityfeed::Packages packages(frame.route, frame.text);
    equityfeed::Package package;
    while (packages.next(package)) {
        check(package.kind >= 0 && package.kind < int(equityfeed::kKindCount), "package kind in range");
        if (frame.route == equityfeed::Route::Push) check(package.count > 0, "push packages carry columns");
        std::string rejoined(equityfeed::kKindRows[package.kind].code);
        if (package.count) (rejoined += frames::kSplitCode) += package.columns;
        check(at < expected.size() && rejoined == expected[at++], "packages agree with a plain split");
        const std::size_t columns =
            package.count ? korvane::text::split(package.columns, frames::kSplitCode).size() : 0;
        check(package.count == columns, "column count agrees with a plain split");
    }
    check(at == expected.size(), "every routed package is handed out");
    return 0;
}
