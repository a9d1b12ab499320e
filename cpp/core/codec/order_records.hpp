#pragma once
// Fields of the tracked order record and the fill record, in their public
// order; the codec writes them by position.
#include <array>
#include <string_view>

namespace korvane::codec {

// What a field starts as: the empty text, the integer 0 or the float 0.0.
enum class Starts { Text, Zero, ZeroPrice };

struct RecordField {
    std::string_view name;
    Starts initial = Starts::Text;
};

inline constexpr std::array<RecordField, 31> kOrderReplyFields = {{
    {"brokerid"},
    {"investoracno"},
    {"networkid"},
    {"ordertime"},
    {"orderno"},
    {"subact"},
    {"productkind"},
    {"productid"},
    {"bs"},
    {"ordertype"},
    {"price", Starts::ZeroPrice},
    {"orderqty", Starts::Zero},
    {"nomatchqty", Starts::Zero},
    {"matchqty", Starts::Zero},
    {"delqty", Starts::Zero},
    {"ordercondition"},
    {"opencloseflag"},
    {"ae"},
    {"odrsrc"},
    {"odrmedia"},
    {"order_src"},
    {"tradedate"},
    {"note"},
    {"op"},
    {"aeflag"},
    {"loginid"},
    {"mdate"},
    {"orderstatus"},
    {"statuscode"},
    {"seq"},
    {"rawstatus"},
}};

inline constexpr std::array<RecordField, 16> kMatchReplyFields = {{
    {"brokerid"},
    {"investoracno"},
    {"networkid"},
    {"matchtime"},
    {"orderno"},
    {"subact"},
    {"productkind"},
    {"productid"},
    {"bs"},
    {"matchprice", Starts::ZeroPrice},
    {"matchqty", Starts::Zero},
    {"matchseq"},
    {"matchpricefoot1", Starts::ZeroPrice},
    {"matchpricefoot2", Starts::ZeroPrice},
    {"note"},
    {"mdate"},
}};

}  // namespace korvane::codec
