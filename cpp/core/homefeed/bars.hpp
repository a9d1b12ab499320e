#pragma once
// Pieces of a history-bar request that need no Python.
#include <string>
#include <string_view>

namespace korvane::homefeed {

// The count of bars asked for must be written in decimal digits only (at least one).
bool decimal_digits(std::string_view text);

// "?interval=..&fdate=&ftime=..&date=&time=..&productkind=..&productid=..&count=..", each
// value percent-encoded so that none can add or replace a key.
std::string bar_query(std::string_view interval, std::string_view ftime, std::string_view time,
                      std::string_view productkind, std::string_view productid, std::string_view count);

// Whether an answer is about the product asked for: surrounding blanks and
// ASCII case do not count.
bool same_product(std::string_view answered, std::string_view asked);

}  // namespace korvane::homefeed
