#pragma once
// Quick readings of the plain numbers that foreign record fields nearly
// always carry. Each accepts only forms whose value Python's own float() or
// int() would give exactly the same; for anything else (white space,
// exponents, underscores, "inf", other digits) it answers false and the
// caller falls back to the interpreter's conversion.
#include <string_view>

namespace korvane::ffeed {

// An optional sign, decimal digits, and an optional "." with more digits.
bool read_plain_float(std::string_view text, double& out);

// An optional sign and at most 18 decimal digits.
bool read_plain_int(std::string_view text, long long& out);

}  // namespace korvane::ffeed
