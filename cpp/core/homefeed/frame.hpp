#pragma once
// Cutting a domestic futures frame into packages, without touching Python:
// header and head, strict UTF-8 check of the body, packages split on "|",
// kind code and detail of each package.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "homefeed/kinds.hpp"

namespace korvane::homefeed {

enum class FrameRole { Answer, Push, Other };

struct Frame {
    FrameRole role = FrameRole::Other;
    std::string_view body;
};

// Reads the header and checks the body; on failure returns false with the reason in `error`.
bool open_frame(std::string_view bytes, Frame& out, std::string& error);

// True when `bytes` is well-formed UTF-8 as a strict decoder accepts it
// (no overlong forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view bytes);

struct Package {
    std::string_view code;
    std::string_view detail;
    std::optional<Kind> kind;
    bool end = false;  // the detail is the end marker
};

// Cuts one non-empty package into kind code and detail: four characters of
// code after a leading capital "X", two otherwise.
Package cut_package(std::string_view package);

// Walks the packages of a push body: the text before the first "|" is not
// a package; every piece after it is, empty pieces included.
class PushPackages {
public:
    explicit PushPackages(std::string_view body);
    bool next(std::string_view& package);

private:
    std::string_view rest_;
    bool done_;
};

}  // namespace korvane::homefeed
