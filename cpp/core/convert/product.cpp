/*
 * Converts between domestic contract fields and product ids, keeping no state. product_kind sorts
 * an existing id by whether the text between the three-character code and the final month letter
 * and year digit reads as a strike number. product_id goes the other way: it builds an id from a
 * code, a YYYYMM month, a call/put mark and a strike. is_valid_symbol only checks the length and
 * character set of foreign exchange and symbol text.
 */
#include "convert/product.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace korvane::convert {

namespace {

constexpr std::size_t kCodeLength = 3;
constexpr std::size_t kMaxSymbolLength = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Accepts 1 to 16 ASCII letters, digits, ".", "-" or "_"; any other byte, including non-ASCII,
// refuses the text.
bool is_symbol_text(std::string_view text) {
    if (text.empty() || text.size() > kMaxSymbolLength) return false;
    for (char c : text) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string strike_text(double strike) {
    char buffer[64];
    // Shortest plain form: whole strikes carry no fraction ("21000"), others keep theirs ("18.5").
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, strike, std::chars_format::fixed);
    // to_chars fails here only when the fixed text outgrows 64 bytes, as a strike such as 1e70
    // would.
    if (error != std::errc()) throw std::invalid_argument("strike price out of range");
    return std::string(buffer, end);
}

}  // namespace

std::string product_kind(std::string_view productid) {
    const std::string_view id = trim(productid);
    if (id.empty()) throw std::invalid_argument("empty product id");
    // code, at least one strike digit, month letter, year digit
    if (id.size() < kCodeLength + 3) return std::string(kFuturesKind);
    const char month = upper(id[id.size() - 2]);
    // The range A..X covers both call letters (A..L) and put letters (M..X), and upper() lets
    // lower-case letters through.
    if (!is_digit(id.back()) || month < 'A' || month > 'X') return std::string(kFuturesKind);
    // For "TXO21000G5" (size 10) this is substr(3, 5), which gives "21000".
    const std::string_view strike = id.substr(kCodeLength, id.size() - kCodeLength - 2);
    bool seen_digit = false, seen_point = false;
    // Digits are accepted, plus at most one point that follows a digit, so "TXO.5G5" and
    // "TXO1.2.3G5" are futures.
    for (char c : strike) {
        if (is_digit(c)) seen_digit = true;
        else if (c == '.' && !seen_point && seen_digit) seen_point = true;
        else return std::string(kFuturesKind);
    }
    // A strike ending in a point, as in "TXO21.G5", also counts as futures.
    return std::string(seen_digit && strike.back() != '.' ? kOptionsKind : kFuturesKind);
}

std::pair<std::string, std::string> product_id(std::string_view product, std::string_view month,
                                               std::string_view call_put, double strike_price) {
    product = trim(product);
    month = trim(month);
    call_put = trim(call_put);
    if (product.empty()) throw std::invalid_argument("empty product code");
    if (month.size() != 6) throw std::invalid_argument("month must be YYYYMM: '" + std::string(month) + "'");
    for (char c : month)
        if (!is_digit(c)) throw std::invalid_argument("month must be YYYYMM: '" + std::string(month) + "'");
    // The last two digits give the month: "202507" gives 7.
    const int month_number = (month[4] - '0') * 10 + (month[5] - '0');
    if (month_number < 1 || month_number > 12)
        throw std::invalid_argument("month must be YYYYMM: '" + std::string(month) + "'");
    // Only the last year digit is kept: "202507" gives '5'.
    const char year_digit = month[3];

    // With no mark the id is a future: 'A' + 7 - 1 = 'G', so TXF and "202507" give "TXFG5".
    if (call_put.empty())
        return {std::string(kFuturesKind),
                std::string(product) + static_cast<char>('A' + month_number - 1) + year_digit};

    // After trimming, the mark must be exactly one character; longer text becomes '\0' and fails
    // the check below.
    const char right = call_put.size() == 1 ? upper(call_put[0]) : '\0';
    if (right != 'C' && right != 'P')
        throw std::invalid_argument("call/put mark must be C or P: '" + std::string(call_put) + "'");
    if (!std::isfinite(strike_price) || strike_price <= 0)
        throw std::invalid_argument("an option needs a positive strike price");
    // Calls count from 'A' and puts from 'M': a July put gives 'M' + 6 = 'S'.
    const char month_letter = static_cast<char>((right == 'C' ? 'A' : 'M') + month_number - 1);
    // For TXO, call, 21000 and "202507" this gives "TXO" + "21000" + 'G' + '5' = "TXO21000G5".
    return {std::string(kOptionsKind), std::string(product) + strike_text(strike_price) + month_letter + year_digit};
}

bool is_valid_symbol(std::string_view exchange, std::string_view symbol) {
    return is_symbol_text(exchange) && is_symbol_text(symbol);
}

}  // namespace korvane::convert
