/*
 * Finds a code's kind by scanning the kinds table in row order, skipping empty slots.
 */
#include "feed/kinds.hpp"

namespace korvane::feed {

std::optional<Kind> kind_of_code(std::string_view code) {
    if (code.empty()) return std::nullopt;
    for (const KindRow& row : kKindRows)
        for (std::string_view candidate : row.codes)
            if (!candidate.empty() && candidate == code) return row.kind;
    return std::nullopt;
}

}  // namespace korvane::feed
