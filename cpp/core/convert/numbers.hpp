#pragma once
// The one reader of numbers received as text (quote packages, order replies,
// fills, account rows). Surrounding ASCII white space is ignored; empty text
// is 0. Anything else that is not a plain decimal number is refused, so a
// garbled field never turns silently into a quantity or price.
#include <cstdint>
#include <string_view>

namespace korvane::convert {

enum class Refusal : std::uint8_t { None, NotAnInteger, NotAWholeNumber, IntegerOutOfRange, NotANumber, NumberOutOfRange };

// "not an integer", "not a number", ...; "" for Refusal::None.
const char* refusal_text(Refusal refusal);

// An optional sign and decimal digits; a fraction made only of zeros
// ("12.00") is accepted, any other fraction or an overflow is refused.
Refusal read_whole(std::string_view text, std::int64_t& out);

// An optional sign, digits with an optional fraction and exponent
// ("-12.5", ".5", "1e3"), correctly rounded. Infinity, NaN, hex forms and
// overflow are refused.
Refusal read_real(std::string_view text, double& out);

// The same readings, throwing std::invalid_argument ("<refusal>: '<text>'").
long long parse_number(std::string_view text);
double parse_float(std::string_view text);

}  // namespace korvane::convert
