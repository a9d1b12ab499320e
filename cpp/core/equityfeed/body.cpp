#include "equityfeed/body.hpp"

#include <stdexcept>

#include "frames/layout.hpp"
#include "text/cp950.hpp"
#include "text/split.hpp"

namespace korvane::equityfeed {

using text::split;

Frame open_frame(std::string_view bytes) {
    if (bytes.size() < frames::kHeaderLength) {
        throw std::invalid_argument("frame of " + std::to_string(bytes.size()) +
                                    " bytes is shorter than its header of " + std::to_string(frames::kHeaderLength));
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    Frame frame;
    frame.route = head == frames::head::kStockReply ? Route::Reply
                  : head == frames::head::kStockReal ? Route::Push
                                                     : Route::Other;
    if (frame.route == Route::Other) return frame;
    std::string_view body = bytes.substr(frames::kHeaderLength);
    if (!body.empty()) body.remove_suffix(1);  // the tail byte
    frame.text = text::cp950_to_utf8(body);
    return frame;
}

int kind_of(std::string_view code) {
    for (std::size_t k = 0; k < kKindCount; ++k)
        if (code == kKindCodes[k]) return static_cast<int>(k);
    return -1;
}

std::vector<Package> read_packages(Route route, std::string_view text) {
    std::vector<Package> packages;
    if (route == Route::Other) return packages;
    for (std::string_view piece : split(text, "|")) {
        std::vector<std::string_view> columns = split(piece, frames::kSplitCode);
        int kind = kind_of(columns.front());
        if (kind < 0) continue;
        columns.erase(columns.begin());
        if (route == Route::Push && columns.empty()) continue;
        packages.push_back({kind, std::move(columns)});
    }
    return packages;
}

}  // namespace korvane::equityfeed
