// EquityFeed's Format class: every code by its member name.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "quote/equityfeed/feed.hpp"
#include "runtime/python_class.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::equityfeed {

// Format: every code by its member name, in name order.
void define_format(nb::module_& m) {
    std::vector<std::pair<std::string_view, std::string_view>> codes;
    for (const Routing& row : kRoutes) codes.emplace_back(row.member, row.code);
    for (const feedcore::OtherCode& other : feedcore::kOtherCodes) codes.emplace_back(other.member, other.code);
    std::sort(codes.begin(), codes.end());
    nb::dict values = empty_dict();
    for (const auto& [member, code] : codes) values[korvane::bind::str_of(member)] = korvane::bind::str_of(code);
    korvane::bind::make_plain_class(m, "Format", values);
}

}  // namespace korvane::bind::quote::equityfeed
