/*
 * Holds the full-grammar number readers that the header's fast paths fall back to, and the
 * throwing wrappers. Each reader trims ASCII white space, accepts empty text as zero, checks the
 * whole text and reports a Refusal rather than throwing. parse_number and parse_float turn any
 * refusal into std::invalid_argument carrying the refusal text and the text as received.
 */
#include "convert/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane::convert {

namespace {

// The six characters std::isspace accepts in the C locale, tested without consulting a locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

const char* refusal_text(Refusal refusal) {
    switch (refusal) {
        case Refusal::None: return "";
        case Refusal::NotAnInteger: return "not an integer";
        case Refusal::NotAWholeNumber: return "not a whole number";
        case Refusal::IntegerOutOfRange: return "integer out of range";
        case Refusal::NotANumber: return "not a number";
        case Refusal::NumberOutOfRange: return "number out of range";
    }
    // Reached only for a value outside the enumerators.
    return "not a number";
}

// "12.00" reads as 12 because a fraction of zeros is skipped; "12.5" is NotAWholeNumber; "12.0x"
// and a bare sign are NotAnInteger.
Refusal detail::read_whole_in_full(std::string_view text, std::int64_t& out) {
    const std::string_view value = trim(text);
    if (value.empty()) {
        out = 0;
        return Refusal::None;
    }
    std::size_t pos = 0;
    const bool negative = value[0] == '-';
    if (value[0] == '+' || value[0] == '-') ++pos;
    const std::size_t digits_begin = pos;
    while (pos < value.size() && is_digit(value[pos])) ++pos;
    const std::size_t digits_end = pos;
    if (digits_end == digits_begin) return Refusal::NotAnInteger;
    if (pos < value.size() && value[pos] == '.') {
        ++pos;
        while (pos < value.size() && value[pos] == '0') ++pos;
        if (pos < value.size() && is_digit(value[pos])) return Refusal::NotAWholeNumber;
    }
    if (pos != value.size()) return Refusal::NotAnInteger;

    // Accumulate towards the negative side so the smallest value fits too.
    std::int64_t result = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = digits_begin; i < digits_end; ++i) {
        const int digit = value[i] - '0';
        // Integer division truncates toward zero, which for this negative bound is the ceiling, so
        // the test refuses exactly the digit that would take result*10-digit below the minimum.
        if (result < (kMin + digit) / 10) return Refusal::IntegerOutOfRange;
        result = result * 10 - digit;
    }
    // "9223372036854775808" fits only as a negative, so unsigned it is refused.
    if (!negative && result == kMin) return Refusal::IntegerOutOfRange;
    out = negative ? result : -result;
    return Refusal::None;
}

Refusal detail::read_real_in_full(std::string_view text, double& out) {
    const std::string_view value = trim(text);
    if (value.empty()) {
        out = 0.0;
        return Refusal::None;
    }
    // Surrounding space is removed by retrying through read_real on the trimmed text, so the fast
    // decimal path gets a chance before this grammar check runs again.
    if (value.size() != text.size()) return read_real(value, out);
    std::size_t pos = 0;
    if (value[0] == '+' || value[0] == '-') ++pos;
    const std::size_t number_begin = pos;
    std::size_t digits = 0;
    while (pos < value.size() && is_digit(value[pos])) ++pos, ++digits;
    if (pos < value.size() && value[pos] == '.') {
        ++pos;
        while (pos < value.size() && is_digit(value[pos])) ++pos, ++digits;
    }
    if (digits == 0) return Refusal::NotANumber;
    if (pos < value.size() && (value[pos] == 'e' || value[pos] == 'E')) {
        ++pos;
        if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
        const std::size_t exponent_begin = pos;
        while (pos < value.size() && is_digit(value[pos])) ++pos;
        if (pos == exponent_begin) return Refusal::NotANumber;
    }
    if (pos != value.size()) return Refusal::NotANumber;

    // from_chars rejects a leading "+", so parsing starts after the sign and the sign is applied
    // afterwards; a result too large for a double, or infinite, is refused.
    double result = 0.0;
    const char* first = value.data() + number_begin;
    const char* last = value.data() + value.size();
    const auto [end, error] = std::from_chars(first, last, result, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(result)) return Refusal::NumberOutOfRange;
    out = value[0] == '-' ? -result : result;
    return Refusal::None;
}

namespace {

[[noreturn]] void refuse(Refusal refusal, std::string_view text) {
    throw std::invalid_argument(std::string(refusal_text(refusal)) + ": '" + std::string(text) + "'");
}

}  // namespace

// Empty or all-space text yields 0 instead of throwing.
long long parse_number(std::string_view text) {
    std::int64_t value = 0;
    if (Refusal refusal = read_whole(text, value); refusal != Refusal::None) refuse(refusal, text);
    return value;
}

double parse_float(std::string_view text) {
    double value = 0;
    if (Refusal refusal = read_real(text, value); refusal != Refusal::None) refuse(refusal, text);
    return value;
}

}  // namespace korvane::convert
