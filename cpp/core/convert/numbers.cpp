#include "convert/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane::convert {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

[[noreturn]] void refuse(const char* what, std::string_view text) {
    throw std::invalid_argument(std::string(what) + ": '" + std::string(text) + "'");
}

}  // namespace

long long parse_number(std::string_view text) {
    const std::string_view value = trim(text);
    if (value.empty()) return 0;
    std::size_t pos = 0;
    const bool negative = value[0] == '-';
    if (value[0] == '+' || value[0] == '-') ++pos;
    const std::size_t digits_begin = pos;
    while (pos < value.size() && is_digit(value[pos])) ++pos;
    const std::size_t digits_end = pos;
    if (digits_end == digits_begin) refuse("not an integer", text);
    if (pos < value.size() && value[pos] == '.') {
        ++pos;
        while (pos < value.size() && value[pos] == '0') ++pos;
        if (pos < value.size() && is_digit(value[pos])) refuse("not a whole number", text);
    }
    if (pos != value.size()) refuse("not an integer", text);

    // Accumulate towards the negative side so the smallest value fits too.
    long long result = 0;
    constexpr long long kMin = std::numeric_limits<long long>::min();
    for (std::size_t i = digits_begin; i < digits_end; ++i) {
        const int digit = value[i] - '0';
        if (result < (kMin + digit) / 10) refuse("integer out of range", text);
        result = result * 10 - digit;
    }
    if (negative) return result;
    if (result == kMin) refuse("integer out of range", text);
    return -result;
}

double parse_float(std::string_view text) {
    const std::string_view value = trim(text);
    if (value.empty()) return 0.0;
    std::size_t pos = 0;
    if (value[0] == '+' || value[0] == '-') ++pos;
    const std::size_t number_begin = pos;
    std::size_t digits = 0;
    while (pos < value.size() && is_digit(value[pos])) ++pos, ++digits;
    if (pos < value.size() && value[pos] == '.') {
        ++pos;
        while (pos < value.size() && is_digit(value[pos])) ++pos, ++digits;
    }
    if (digits == 0) refuse("not a number", text);
    if (pos < value.size() && (value[pos] == 'e' || value[pos] == 'E')) {
        ++pos;
        if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
        const std::size_t exponent_begin = pos;
        while (pos < value.size() && is_digit(value[pos])) ++pos;
        if (pos == exponent_begin) refuse("not a number", text);
    }
    if (pos != value.size()) refuse("not a number", text);

    double result = 0.0;
    const char* first = value.data() + number_begin;
    const char* last = value.data() + value.size();
    const auto [end, error] = std::from_chars(first, last, result, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(result)) refuse("number out of range", text);
    return value[0] == '-' ? -result : result;
}

}  // namespace korvane::convert
