/*
 * Describes the order-reply and fill frames as arrays whose index is a field's position in the
 * frame's field list, each entry naming the field and how its text is to be converted. A reader
 * walks a frame's fields in step with the matching array. Inserting or removing an entry shifts
 * every later field, so the arrays must keep the frame's exact order.
 */
#pragma once
// Field lists of an order reply and a fill, by position in the frame's field list.
#include <array>
#include <string_view>

namespace korvane::codec {

// How a field's received text becomes a value; fields left AsReceived keep their text unchanged.
enum class Conversion {
    AsReceived,
    Float,     // a price
    Number,    // a whole quantity
    Stripped,  // surrounding white space removed
};

struct ReplyField {
    std::string_view name;
    // Defaulted, so most entries give only a name.
    Conversion conversion = Conversion::AsReceived;
};

// A reply frame of 36 fields: the order's identity, side, type, price and quantities (befsqty,
// leavesqty), status texts and serial numbers; only price, orderqty, befsqty and leavesqty are
// numeric, and oriseq is trimmed.
inline constexpr std::array<ReplyField, 36> kReplyFields = {{
    {"tradeseq"},
    {"networkid"},
    {"orinetworkid"},
    {"exectype"},
    {"ordertime"},
    {"orderno"},
    {"productkind"},
    {"brokerid"},
    {"investoracno"},
    {"subact"},
    {"productid"},
    {"bs"},
    {"ordertype"},
    {"price", Conversion::Float},
    {"orderqty", Conversion::Number},
    {"ordercondition"},
    {"opencloseflag"},
    {"befsqty", Conversion::Number},
    {"leavesqty", Conversion::Number},
    {"statuscode"},
    {"orderstatus"},
    {"ordernoserialno"},
    {"orderreplyserialno"},
    {"ae"},
    {"odrsrc"},
    {"odrmedia"},
    {"order_src"},
    {"flowgroup"},
    {"tradedate"},
    {"acccountdate"},
    {"note"},
    {"op"},
    {"aeflag"},
    {"loginid"},
    {"sourcecode"},
    {"oriseq", Conversion::Stripped},
}};

// A fill frame of 32 fields: the fill's price and quantity plus befsqty, leavesqty and cumqty,
// followed by two numbered sets of product, side, price and quantity, each read like the
// unnumbered ones.
inline constexpr std::array<ReplyField, 32> kFillFields = {{
    {"tradeseq"},
    {"networkid"},
    {"orinetworkid"},
    {"exectype"},
    {"matchtime"},
    {"orderno"},
    {"productkind"},
    {"brokerid"},
    {"investoracno"},
    {"subact"},
    {"productid"},
    {"bs"},
    {"matchprice", Conversion::Float},
    {"matchqty", Conversion::Number},
    {"opencloseflag"},
    {"befsqty", Conversion::Number},
    {"leavesqty", Conversion::Number},
    {"cumqty", Conversion::Number},
    {"execid"},
    {"ae"},
    {"productid1"},
    {"bs1"},
    {"matchprice1", Conversion::Float},
    {"matchqty1", Conversion::Number},
    {"productid2"},
    {"bs2"},
    {"matchprice2", Conversion::Float},
    {"matchqty2", Conversion::Number},
    {"cuttype"},
    {"flowgroup"},
    {"tradedate"},
    {"accountdate"},
}};

}  // namespace korvane::codec
