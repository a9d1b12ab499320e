// Stock frames: header, code page 950 body, packages and columns. Decoded
// text is valid UTF-8 that encodes back to the page, and every package's
// columns rejoin into the text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "frames/layout.hpp"
#include "equityfeed/body.hpp"
#include "text/cp950.hpp"
#include "utf8.hpp"

namespace equityfeed = korvane::equityfeed;
namespace frames = korvane::frames;
using korvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    equityfeed::Frame frame;
    try {
        frame = equityfeed::open_frame(bytes);
    } catch (const std::invalid_argument&) {  // short frame or a body off the code page
        return 0;
    }
    if (frame.route == equityfeed::Route::Other) {
        check(frame.text.empty(), "unrouted frames are not decoded");
        return 0;
    }
    check(korvane::fuzz::plain_utf8(frame.text), "decoded text is UTF-8");
    check(korvane::text::cp950_to_utf8(korvane::text::utf8_to_cp950(frame.text)) == frame.text,
          "decoded text survives a round trip");
    for (const equityfeed::Package& package : equityfeed::read_packages(frame.route, frame.text)) {
        check(package.kind >= 0 && package.kind < int(equityfeed::kKindCount), "package kind in range");
        if (frame.route == equityfeed::Route::Push) check(!package.columns.empty(), "push packages carry columns");
        std::string rejoined(equityfeed::kKindCodes[package.kind]);
        for (std::string_view column : package.columns) (rejoined += frames::kSplitCode) += column;
        check(frame.text.find(rejoined) != std::string::npos, "columns rejoin into the text");
    }
    return 0;
}
