/*
 * Holds the order codec's fixed values as string views over literals. Status texts are paired with
 * their codes, followed by the execution types, then the gateway error values. kConstants binds
 * each published name to its value, reusing a named constant where one exists. A change to such a
 * constant therefore reaches both the C++ code and the published table. kChangeOrderUpper,
 * kHeldCode and the two gateway values are not in the table.
 */
#pragma once
// The order codec's named values: status texts and codes, execution types,
// order-source defaults and transmission error texts, in the order the codec
// class publishes them.
#include <array>
#include <string_view>

namespace korvane::codec {

// Both views point at string literals, so a Constant owns nothing and the table can be constexpr.
struct Constant {
    std::string_view name;
    std::string_view value;
};

// Besides being published, this is the statuscode kPendingChanges sets for a pending reduction, in
// place of an ordered code.
inline constexpr std::string_view kStart = "STAR";
inline constexpr std::string_view kOrdering = "委託中";
inline constexpr std::string_view kOrderingCancel = "取消中";
inline constexpr std::string_view kOrderingDel = "減量中";
inline constexpr std::string_view kOrderingChange = "改價中";
inline constexpr std::string_view kOrdered = "委託成功";
inline constexpr std::string_view kOrderedCancel = "刪單成功";
inline constexpr std::string_view kOrderedDel = "減量成功";
inline constexpr std::string_view kOrderedChange = "改價成功";
inline constexpr std::string_view kMatched = "完全成交";
inline constexpr std::string_view kMatchedPart = "部份成交";
// Each code pairs with the status text of the same name without the suffix; for example,
// kOrderedCancel goes with kOrderedCancelCode.
inline constexpr std::string_view kOrderedCode = "0000";
inline constexpr std::string_view kOrderedCancelCode = "0002";
inline constexpr std::string_view kOrderedDelCode = "0001";
inline constexpr std::string_view kOrderedChangeCode = "0006";
inline constexpr std::string_view kMatchedCode = "0004";
inline constexpr std::string_view kMatchedPartCode = "0003";

// send_kind_of maps these to a SendKind. kPartMatch, kFullMatch and kErrorReply fall to
// SendKind::Other there.
inline constexpr std::string_view kNewOrder = "0";
inline constexpr std::string_view kPartMatch = "1";
inline constexpr std::string_view kFullMatch = "2";
inline constexpr std::string_view kCancelOrder = "4";
inline constexpr std::string_view kDeleteOrder = "5";
inline constexpr std::string_view kErrorReply = "8";
inline constexpr std::string_view kChangeOrder = "m";
// An order message may also carry the upper-case form of a price change.
inline constexpr std::string_view kChangeOrderUpper = "M";

// A status code that freezes an order's status until an order error replaces it.
inline constexpr std::string_view kHeldCode = "9948";
inline constexpr std::string_view kGatewayErrorCode = "9999";
inline constexpr std::string_view kGatewayErrorPrefix = "中台回覆錯誤:";

// The declared size must match the entries. More fails to compile, and fewer would leave entries
// with empty name and value at the end.
inline constexpr std::array<Constant, 36> kConstants = {{
    {"START", kStart},
    {"ORDERING", kOrdering},
    {"ORDERINGCANCEL", kOrderingCancel},
    {"ORDERINGDEL", kOrderingDel},
    {"ORDERINGCHANGE", kOrderingChange},
    {"ORDERED", kOrdered},
    {"ORDEREDCANCEL", kOrderedCancel},
    {"ORDEREDDEL", kOrderedDel},
    {"ORDEREDCHANGE", kOrderedChange},
    {"MATCHED", kMatched},
    {"MATCHEDPART", kMatchedPart},
    {"ORDERED_CODE", kOrderedCode},
    {"ORDEREDCANCEL_CODE", kOrderedCancelCode},
    {"ORDEREDDEL_CODE", kOrderedDelCode},
    {"ORDEREDCHANGE_CODE", kOrderedChangeCode},
    {"MATCHED_CODE", kMatchedCode},
    {"MATCHEDPART_CODE", kMatchedPartCode},
    {"ERR1", "委託傳送失敗"},
    {"ERR1_CODE", "ERR1"},
    {"ERR3", "驗章失敗"},
    {"ERR3_CODE", "ERR3"},
    {"ERR2", "尚未開盤,委託傳送失敗"},
    {"ERR2_CODE", "ERR2"},
    {"ERR5", "已收盤,委託傳送失敗"},
    {"ERR5_CODE", "ERR5"},
    {"NEW_ORDER", kNewOrder},
    {"CANCEL_ORDER", kCancelOrder},
    {"DELETE_ORDER", kDeleteOrder},
    {"CHANGE_ORDER", kChangeOrder},
    {"ERROR_REPLY", kErrorReply},
    {"PART_MATCH", kPartMatch},
    {"FULL_MATCH", kFullMatch},
    {"ODRSRC", "s"},
    {"ODRMEDIA", ""},
    {"ORDER_SRC", "A"},
    {"INFOR_SRC", "999"},
}};

}  // namespace korvane::codec
