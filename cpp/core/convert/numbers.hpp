#pragma once
// Numbers read from answer fields (order replies, fills, account rows).
// Surrounding ASCII white space is ignored; empty text is 0. Anything else
// that is not a plain decimal number throws std::invalid_argument, so a
// garbled field never turns silently into a quantity or price.
#include <string_view>

namespace korvane::convert {

// An optional sign and decimal digits; a fraction made only of zeros
// ("12.00") is accepted, any other fraction or an overflow is refused.
long long parse_number(std::string_view text);

// An optional sign, digits with an optional fraction and exponent
// ("-12.5", ".5", "1e3"). Infinity, NaN, hex forms and overflow are refused.
double parse_float(std::string_view text);

}  // namespace korvane::convert
