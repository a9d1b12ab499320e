/*
 * Helpers for history-bar requests: a digit check for the count, the query string, and a loose
 * match between the product asked for and the one answered.
 */
#include "homefeed/bars.hpp"

#include "http/url.hpp"

namespace korvane::homefeed {

// "" and "-1" fail, and "007" passes.
bool decimal_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// fdate and date are always sent empty. Keys are fixed text, and each value is encoded on its own.
std::string bar_query(std::string_view interval, std::string_view ftime, std::string_view time,
                      std::string_view productkind, std::string_view productid, std::string_view count) {
    using http::percent_encode;
    return "?interval=" + percent_encode(interval) + "&fdate=&ftime=" + percent_encode(ftime) +
           "&date=&time=" + percent_encode(time) + "&productkind=" + percent_encode(productkind) +
           "&productid=" + percent_encode(productid) + "&count=" + percent_encode(count);
}

namespace {

std::string_view without_blanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Both sides lose outer spaces and tabs and only a–z are folded, so " txf\t" matches "TXF" but "TX
// F" does not.
bool same_product(std::string_view answered, std::string_view asked) {
    answered = without_blanks(answered);
    asked = without_blanks(asked);
    if (answered.size() != asked.size()) return false;
    for (std::size_t i = 0; i < asked.size(); ++i)
        if (upper(answered[i]) != upper(asked[i])) return false;
    return true;
}

}  // namespace korvane::homefeed
