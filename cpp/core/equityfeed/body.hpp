#pragma once
// Cutting a stock frame into packages, without touching Python. The body
// (header off, last byte off) is code page 950 text; packages are split on
// "|", columns on the text separator; column 0 is the package code.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::equityfeed {

enum class Route { Reply, Push, Other };

struct Frame {
    Route route = Route::Other;
    std::string text;  // the body as UTF-8
};

// Reads the head and decodes the body. Throws std::invalid_argument for a
// frame shorter than its header and text::CodingError for a body that is
// not code page 950.
Frame open_frame(std::string_view bytes);

// The routed package codes, in this order.
inline constexpr std::size_t kKindCount = 8;
inline constexpr std::string_view kKindCodes[kKindCount] = {"1", "22", "6", "27", "12", "32", "10", "33"};

// Index into kKindCodes of a whole code, or -1.
int kind_of(std::string_view code);

struct Package {
    int kind;                               // index into kKindCodes
    std::vector<std::string_view> columns;  // after the code, possibly empty
};

// The packages of a frame to route, in order: those with an unrouted code
// are left out, and so are push packages without columns.
std::vector<Package> read_packages(Route route, std::string_view text);

}  // namespace korvane::equityfeed
