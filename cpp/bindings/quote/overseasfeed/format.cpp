// OverseasFeed's Format class: the domestic codes it names and each record
// kind's code.
#include <string>
#include <string_view>

#include "homefeed/kinds.hpp"
#include "quote/overseasfeed/feed.hpp"
#include "runtime/python_class.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::overseasfeed {

// Format: the domestic feed's incoming codes of six kinds (as the domestic
// Format names them), then each record kind's code.
void define_format(nb::module_& m) {
    namespace home = korvane::homefeed;
    nb::dict values = empty_dict();
    for (home::Kind kind : {home::Kind::Trade, home::Kind::HighLow, home::Kind::BeforeTrade, home::Kind::Index,
                            home::Kind::BidOffer, home::Kind::BeforeBidOffer}) {
        const home::KindRow& row = home::row_of(kind);
        nb::set codes;
        for (std::string_view code : row.codes)
            if (!code.empty()) codes.add(korvane::bind::str_of(code));
        values[korvane::bind::str_of(std::string(row.request) + "_HEAD")] = codes;
    }
    for (const Kind& kind : kKinds) values[korvane::bind::str_of(kind.constant)] = korvane::bind::str_of(kind.code);
    korvane::bind::make_plain_class(m, "Format", values);
}

}  // namespace korvane::bind::quote::overseasfeed
