#pragma once
// Cutting text into views, for the frame parsers.
#include <string_view>
#include <vector>

namespace korvane::text {

// Every piece between separators, empty ones included; a text without the
// separator is one piece.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        if (at == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

}  // namespace korvane::text
