// HomeFeed's Format class and the kinds table the simulator reads, both from
// the kinds table.
#include <string>
#include <string_view>

#include "quote/homefeed/feed.hpp"
#include "runtime/python_class.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::homefeed {

// Format from the kinds table: per kind its incoming codes ("I020_HEAD"),
// then the request kinds ("I020": "20") and the X request kinds.
nb::object format_class(nb::module_& m) {
    nb::dict values = empty_dict();
    for (Kind kind : kListOrder) {
        const feedcore::KindRow& row = feedcore::row_of(kind);
        nb::set codes;
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.add(korvane::bind::str_of(code));
        values[korvane::bind::str_of(std::string(row.request) + "_HEAD")] = codes;
    }
    auto add_request = [&](Kind kind) {
        std::string_view request = feedcore::row_of(kind).request;
        values[korvane::bind::str_of(request)] = korvane::bind::str_of(request.substr(2));  // "I020" -> "20"
    };
    for (Kind kind : kListOrder)
        if (kind != Kind::Settle) add_request(kind);
    for (std::string_view x : feedcore::kOtherXRequests) values[korvane::bind::str_of(x)] = korvane::bind::str_of(x);
    for (Kind kind : kListOrder)
        if (const char* x = x_kind_of(kind)) values[x] = x;
    add_request(Kind::Settle);  // the closing data came later: Format names it last
    return korvane::bind::make_plain_class(m, "Format", values);
}

// The kinds table as the simulator reads it: (record, request kind, X request
// kind or "", incoming codes) per kind.
nb::object kinds_table() {
    nb::list rows = empty_list();
    for (const feedcore::KindRow& row : feedcore::kKindRows) {
        nb::list codes = empty_list();
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.append(korvane::bind::str_of(code));
        rows.append(tuple_of(korvane::bind::str_of(row.record), korvane::bind::str_of(row.request.substr(2)),
                             korvane::bind::str_of(row.x_request), nb::tuple(codes)));
    }
    return nb::tuple(rows);
}

}  // namespace korvane::bind::quote::homefeed
