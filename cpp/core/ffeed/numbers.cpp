/*
 * Reads plain numbers. A sign is taken off first, the rest is checked to be digits (for floats,
 * with an optional point and fraction), and only then does std::from_chars run. Any other form
 * fails instead of being partly read.
 */
#include "ffeed/numbers.hpp"

#include <charconv>
#include <cstddef>

namespace korvane::ffeed {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at` on; returns how many.
std::size_t digits(std::string_view text, std::size_t at) {
    std::size_t start = at;
    while (at < text.size() && digit(text[at])) ++at;
    return at - start;
}

// Takes one leading sign off `text`; true when it was "-".
bool take_sign(std::string_view& text) {
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}

}  // namespace

bool read_plain_float(std::string_view text, double& out) {
    bool negative = take_sign(text);
    std::size_t whole = digits(text, 0);
    if (whole == 0) return false;
    // A point must be followed by at least one digit and must end the text: "12." and "1.2.3"
    // fail.
    if (whole < text.size()) {
        if (text[whole] != '.') return false;
        std::size_t fraction = digits(text, whole + 1);
        if (fraction == 0 || whole + 1 + fraction != text.size()) return false;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    // The sign is applied after reading, so "-0" gives negative zero.
    out = negative ? -value : value;
    return true;
}

bool read_plain_int(std::string_view text, long long& out) {
    bool negative = take_sign(text);
    std::size_t count = digits(text, 0);
    // At most 18 digits keeps the value below 10^18, inside long long. "+-5" fails because no
    // digits follow the sign.
    if (count == 0 || count > 18 || count != text.size()) return false;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    out = negative ? -value : value;
    return true;
}

}  // namespace korvane::ffeed
