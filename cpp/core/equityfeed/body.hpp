#pragma once
// Cutting a stock frame into packages, without touching Python. The body
// (header off, last byte off) is code page 950 text; packages are split on
// "|", columns on the text separator; column 0 is the package code.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::equityfeed {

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
void open_frame(std::string_view bytes, Frame& out);

// The row of the kinds table whose code is the whole of `code`, or -1.
int kind_of(std::string_view code);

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
    bool next(Package& out);

private:
    Route route_;
    std::string_view rest_;
    bool done_;
};

}  // namespace korvane::equityfeed
