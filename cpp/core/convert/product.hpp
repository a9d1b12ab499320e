#pragma once
// Domestic product ids. A futures id is the three-character product code,
// the month letter and the last digit of the year ("TXFG5": TXF, July 2025).
// An option id puts the strike price between code and month letter, and its
// month letter tells the right: "A".."L" calls, "M".."X" puts for January to
// December ("TXO21000G5": TXO call at 21000, July 2025).
#include <string>
#include <string_view>
#include <utility>

namespace korvane::convert {

inline constexpr std::string_view kFuturesKind = "1";
inline constexpr std::string_view kOptionsKind = "2";

// The product kind of a product id: kOptionsKind for an option id, else
// kFuturesKind (X forms and index codes included). Empty text throws
// std::invalid_argument.
std::string product_kind(std::string_view productid);

// (kind, id) of a contract: `month` is "YYYYMM", `call_put` is "" for a
// future, "C" or "P" (either case) for an option, whose strike must be a
// positive finite number. Surrounding blanks of the texts are ignored.
// Anything else throws std::invalid_argument.
std::pair<std::string, std::string> product_id(std::string_view product, std::string_view month,
                                               std::string_view call_put, double strike_price);

// Whether a foreign exchange code and symbol can name a contract: both
// non-empty, at most 16 characters of letters, digits, ".", "-" and "_",
// so neither can carry a frame separator into a request.
bool is_valid_symbol(std::string_view exchange, std::string_view symbol);

}  // namespace korvane::convert
