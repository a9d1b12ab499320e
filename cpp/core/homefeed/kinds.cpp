/*
 * Maps an incoming package code to its message kind. Two-digit codes go through a 100-entry table
 * built at compile time from kKindRows; any other code is compared with each row's X request.
 */
#include "homefeed/kinds.hpp"

namespace korvane::homefeed {

namespace {

constexpr std::uint8_t kNone = 0xff;

// Two-digit codes by their number, made from the table once.
constexpr std::array<std::uint8_t, 100> kByTwoDigits = [] {
    std::array<std::uint8_t, 100> by_digits{};
    // Entries no row claims keep kNone (0xff), which is outside the eight kind values, so a lookup
    // can tell "no kind" apart.
    by_digits.fill(kNone);
    for (const KindRow& row : kKindRows)
        for (std::string_view code : row.codes)
            if (code.size() == 2)
                by_digits[(code[0] - '0') * 10 + (code[1] - '0')] = static_cast<std::uint8_t>(row.kind);
    return by_digits;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Kind> kind_of_code(std::string_view code) {
    if (code.size() == 2) {
        // Both digits are checked first, so the index stays within 0..99.
        if (!is_digit(code[0]) || !is_digit(code[1])) return std::nullopt;
        std::uint8_t kind = kByTwoDigits[(code[0] - '0') * 10 + (code[1] - '0')];
        if (kind == kNone) return std::nullopt;
        return static_cast<Kind>(kind);
    }
    // Rows without an X form hold an empty x_request and are skipped, so an empty code never
    // matches.
    for (const KindRow& row : kKindRows)
        if (!row.x_request.empty() && code == row.x_request) return row.kind;
    return std::nullopt;
}

}  // namespace korvane::homefeed
