#include "homefeed/kinds.hpp"

namespace korvane::homefeed {

std::optional<Kind> kind_of_code(std::string_view code) {
    // Two-digit codes by their digits, four-character codes "X0nn" likewise.
    if (code.size() == 2) {
        switch ((code[0] << 8) | code[1]) {
            case ('2' << 8) | '1': case ('5' << 8) | '1': return Kind::Trade;
            case ('2' << 8) | '5': case ('5' << 8) | '5': return Kind::HighLow;
            case ('2' << 8) | '7': case ('5' << 8) | '7': return Kind::BeforeTrade;
            case ('2' << 8) | '6': case ('5' << 8) | '6': return Kind::Open;
            case ('2' << 8) | '2': case ('5' << 8) | '2': return Kind::BidOffer;
            case ('2' << 8) | '8': case ('5' << 8) | '8': return Kind::BeforeBidOffer;
            case ('1' << 8) | '5': return Kind::Index;
            case ('3' << 8) | '3': case ('6' << 8) | '3': return Kind::Settle;
            default: return std::nullopt;
        }
    }
    if (code == "X020") return Kind::Trade;
    if (code == "X021") return Kind::HighLow;
    if (code == "X080") return Kind::BidOffer;
    if (code == "X060") return Kind::Index;
    return std::nullopt;
}

}  // namespace korvane::homefeed
