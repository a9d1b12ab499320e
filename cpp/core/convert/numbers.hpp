#pragma once
// The one reader of numbers received as text (quote packages, order replies,
// fills, account rows). Surrounding ASCII white space is ignored; empty text
// is 0. Anything else that is not a plain decimal number is refused, so a
// garbled field never turns silently into a quantity or price.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane::convert {

enum class Refusal : std::uint8_t {
    None,
    NotAnInteger,
    NotAWholeNumber,
    IntegerOutOfRange,
    NotANumber,
    NumberOutOfRange
};

// "not an integer", "not a number", ...; "" for Refusal::None.
const char* refusal_text(Refusal refusal);

namespace detail {
Refusal read_whole_in_full(std::string_view text, std::int64_t& out);
Refusal read_real_in_full(std::string_view text, double& out);

// 10^0 .. 10^15, each exact as a double.
inline constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The high bit of each of the eight bytes of `chunk` that is not a digit
// (no carry between bytes).
[[gnu::always_inline]] inline std::uint64_t non_digits(std::uint64_t chunk) {
    const std::uint64_t x = chunk ^ 0x3030303030303030ull;  // a digit's byte becomes 0 to 9
    return (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
}

// The value of the first `n` (1 to 7) bytes of `chunk` (the first in its
// low byte), all digits: moved up so that the bytes left out read as leading
// zeros, then summed in pairs, fours and eights.
[[gnu::always_inline]] inline std::uint64_t digits_value(std::uint64_t chunk, int n) {
    std::uint64_t v = (chunk & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    return std::uint32_t(((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
                          ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
                         32);
}

// Digits with at most one point that end within the eight bytes from `at`
// (the usual price), read at once: their value without the point, the
// digits after it and the digits in all, `at` moved past them. False,
// nothing changed, for any other. The bytes after them are only looked at.
[[gnu::always_inline]] inline bool scan_short_decimal(const char*& at, const char* end, std::uint64_t& digits,
                                                      int& scale, int& count) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (end - at < 8) return false;
    std::uint64_t chunk;
    std::memcpy(&chunk, at, sizeof chunk);
    const std::uint64_t stops = non_digits(chunk);
    if (!stops) return false;
    const int whole = std::countr_zero(stops) / 8;
    int stop = whole;
    if (((chunk >> (8 * whole)) & 0xFF) == '.') {
        const std::uint64_t after = stops & (stops - 1);
        if (!after) return false;  // the fraction runs on past the eight bytes
        stop = std::countr_zero(after) / 8;
        const std::uint64_t before = (std::uint64_t(1) << (8 * whole)) - 1;
        chunk = (chunk & before) | ((chunk >> 8) & ~before);  // the point taken out
        scale = stop - whole - 1;
    } else {
        scale = 0;
    }
    count = whole + scale;
    digits = count > 0 ? digits_value(chunk, count) : 0;
    at += stop;
    return true;
}
}  // namespace detail

// Reads an optional "-" and plain digits, 18 characters at most (which
// cannot overflow), from the start of [at, end) into `out`: where the digits
// end, or null when there are none or too many. Stopping at the first byte
// that is not a digit lets a reader of separated fields read each one in
// the same pass that finds its end.
[[gnu::always_inline]] inline const char* scan_plain_whole(const char* at, const char* end, std::int64_t& out) {
    const char* start = at;
    const bool negative = at != end && *at == '-';
    at += negative;
    const char* first = at;
    // Unsigned, so a long run of digits wraps harmlessly before the length refuses it.
    std::uint64_t value = 0;
    while (at != end && unsigned(*at - '0') <= 9) value = value * 10 + unsigned(*at++ - '0');
    if (at == first || at - start > 18) return nullptr;
    const auto magnitude = static_cast<std::int64_t>(value);
    out = negative ? -magnitude : magnitude;
    return at;
}

// True when `text` is an optional "-" and up to 18 plain digits, which
// cannot overflow (the usual field), read into `out`; false for any other
// text, empty text included.
inline bool read_plain_whole(std::string_view text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    return scan_plain_whole(text.data(), end, out) == end;
}

// An optional sign and decimal digits; a fraction made only of zeros
// ("12.00") is accepted, any other fraction or an overflow is refused.
inline Refusal read_whole(std::string_view text, std::int64_t& out) {
    if (read_plain_whole(text, out)) return Refusal::None;
    return detail::read_whole_in_full(text, out);
}

// A plain decimal as written: an optional sign, up to 15 digits and at most
// one point. Its digits and the power of ten are both exact as doubles, so
// one division gives the correctly rounded value; the digits, the scale and
// the sign name that value exactly, so a reader may key a table of values
// made before by them and skip the division.
struct Decimal {
    std::int64_t digits = 0;  // the point left out
    int scale = 0;            // digits after the point
    bool negative = false;

    double value() const {
        double value = static_cast<double>(digits);
        if (scale > 0) value /= detail::kPowersOfTen[scale];
        return negative ? -value : value;
    }
};

// A plain decimal of one to seven characters (digits, at least one, and at
// most one point) as its bytes and the separator after them, the first in
// the low byte and zeros past the separator. These bytes name its value
// exactly, as a Decimal's digits and scale do, so a reader may key a table
// of values made before by them and skip reading the digits; decimal()
// reads them.
struct ShortDecimal {
    std::uint64_t key = 0;
    int point = 0;  // where the point is; `length` when there is none
    int length = 0;

    // The field the eight bytes `chunk` start with when it is such a decimal
    // followed by `separator`; false, nothing changed, for any other.
    [[gnu::always_inline]] bool take(std::uint64_t chunk, char separator) {
        const std::uint64_t stops = detail::non_digits(chunk);
        if (!stops) return false;
        const int whole = std::countr_zero(stops) / 8;
        int stop = whole;
        if (static_cast<char>(chunk >> (8 * whole)) == '.') {
            const std::uint64_t after = stops & (stops - 1);
            if (!after) return false;
            stop = std::countr_zero(after) / 8;
            if (stop == 1) return false;  // a point alone
        } else if (whole == 0) {
            return false;
        }
        if (static_cast<char>(chunk >> (8 * stop)) != separator) return false;
        key = chunk & ((std::uint64_t(2) << (8 * stop + 7)) - 1);  // all eight bytes when the separator is the last
        point = whole;
        length = stop;
        return true;
    }

    Decimal decimal() const {
        std::uint64_t chunk = key;  // the separator is left out by digits_value()
        const int scale = point < length ? length - point - 1 : 0;
        if (point < length) {
            const std::uint64_t before = (std::uint64_t(1) << (8 * point)) - 1;
            chunk = (chunk & before) | ((chunk >> 8) & ~before);  // the point taken out
        }
        return {static_cast<std::int64_t>(detail::digits_value(chunk, point + scale)), scale, false};
    }
    operator Decimal() const { return decimal(); }
};

// Reads a plain decimal from the start of [at, end) into `out`: where it
// ends, or null when there is none there (no digit, or more than 15).
// `TryShort` false skips the try at reading it from eight bytes at once, for
// a caller that tried already.
template <bool TryShort = true>
[[gnu::always_inline]] inline const char* scan_decimal(const char* at, const char* end, Decimal& out) {
    const bool negative = at != end && *at == '-';
    at += negative;
    const char* first = at;
    // Unsigned, so a long run of digits wraps harmlessly before the count refuses it.
    std::uint64_t digits = 0;
    int scale = 0;
    int short_count = 0;
    if (TryShort && detail::scan_short_decimal(at, end, digits, scale, short_count)) {
        if (short_count == 0) return nullptr;
        out = {static_cast<std::int64_t>(digits), scale, negative};
        return at;
    }
    while (at != end && unsigned(*at - '0') <= 9) digits = digits * 10 + unsigned(*at++ - '0');
    std::size_t count = static_cast<std::size_t>(at - first);
    if (at != end && *at == '.') {
        const char* fraction = ++at;
        while (at != end && unsigned(*at - '0') <= 9) digits = digits * 10 + unsigned(*at++ - '0');
        scale = static_cast<int>(at - fraction);
        count += static_cast<std::size_t>(scale);
    }
    if (count == 0 || count > 15) return nullptr;
    out = {static_cast<std::int64_t>(digits), scale, negative};
    return at;
}

// True when `text` is a plain decimal (the usual price), read into `out`;
// false for any other text, empty text included.
inline bool read_decimal(std::string_view text, Decimal& out) {
    const char* end = text.data() + text.size();
    return scan_decimal(text.data(), end, out) == end;
}

// An optional sign, digits with an optional fraction and exponent
// ("-12.5", ".5", "1e3"), correctly rounded. Infinity, NaN, hex forms and
// overflow are refused.
inline Refusal read_real(std::string_view text, double& out) {
    Decimal decimal;
    if (read_decimal(text, decimal)) {
        out = decimal.value();
        return Refusal::None;
    }
    return detail::read_real_in_full(text, out);
}

// The same readings, throwing std::invalid_argument ("<refusal>: '<text>'").
long long parse_number(std::string_view text);
double parse_float(std::string_view text);

}  // namespace korvane::convert
