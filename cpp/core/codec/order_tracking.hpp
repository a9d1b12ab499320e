#pragma once
// What sending an order message does to the order it concerns.
#include <cstdint>
#include <string_view>

#include "codec/constants.hpp"

namespace korvane::codec {

enum class SendKind : std::uint8_t { New, Cancel, Change, Delete, Other };

constexpr SendKind send_kind_of(std::string_view exectype) {
    if (exectype == kNewOrder) return SendKind::New;
    if (exectype == kCancelOrder) return SendKind::Cancel;
    if (exectype == kChangeOrder || exectype == kChangeOrderUpper) return SendKind::Change;
    if (exectype == kDeleteOrder) return SendKind::Delete;
    return SendKind::Other;
}

// A cancel, price change or reduction sets the order's pending status;
// `resets_marks` sets its marks back to "1", `reprices` copies the new order
// type, condition and price from the message.
struct PendingChange {
    SendKind kind;
    bool resets_marks;
    bool reprices;
    std::string_view statuscode;
    std::string_view orderstatus;
};

inline constexpr PendingChange kPendingChanges[] = {
    {SendKind::Cancel, true, false, kOrderedCancelCode, kOrderingCancel},
    {SendKind::Change, true, true, kOrderedChangeCode, kOrderingChange},
    {SendKind::Delete, false, false, kStart, kOrderingDel},
};

constexpr const PendingChange* pending_change(SendKind kind) {
    for (const PendingChange& change : kPendingChanges)
        if (change.kind == kind) return &change;
    return nullptr;
}

// The marks of an order just sent.
inline constexpr std::string_view kSentMark = "1";

}  // namespace korvane::codec
