#pragma once
// How replies and fills move an order's quantities, status and marks. The
// status choices are tables of rows tested from the top; the first row whose
// tests all hold decides.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/marks.hpp"

namespace korvane::codec {

enum class ExecType : std::uint8_t { New, PartMatch, FullMatch, Cancel, Delete, Error, Change, Other };
enum class Condition : std::uint8_t { R, I, F, Other };

// Exact texts only: an upper-case "M" in a reply is no price change.
ExecType exec_type_of(std::string_view text);
Condition condition_of(std::string_view text);

enum class Status : std::uint8_t {
    Unchanged,
    Ordered,
    Reduced,
    Cancelled,
    PartlyFilled,
    Filled,
    Repriced,
    FromReply,  // the error reply's own text and code
};
inline constexpr std::size_t kStatusCount = static_cast<std::size_t>(Status::FromReply) + 1;

struct StatusPair {
    std::string_view text;
    std::string_view code;
};
// The text and code of one of the six pairs (not Unchanged or FromReply).
StatusPair status_pair(Status status);

// A quantity field of a record or a reply; empty when it holds no whole number.
using Quantity = std::optional<long long>;

// A quantity that a rule needs is not a whole number.
class QuantityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A quantity of a reply or fill that is below zero, or a reply that takes off
// less than nothing: applying it would corrupt the order's quantities.
class NegativeQuantity : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The order record's fields that the rules read and write.
struct OrderState {
    Quantity orderqty;
    Quantity matchqty;
    Quantity delqty;
    Quantity nomatchqty;
    Marks rawstatus;    // the order's marks
    bool held = false;  // status code kHeldCode: status (and reply marks) frozen
    // Its new-order reply was applied already: sending a cancel or a price
    // change sets the marks back to "1", which then no longer show it.
    bool answered = false;
};

// Fields a rule assigned; only these go back onto the record.
enum Assigned : unsigned {
    kAssignedDelqty = 1u << 0,
    kAssignedNomatchqty = 1u << 1,
    kAssignedMatchqty = 1u << 2,
    kAssignedRawstatus = 1u << 3,
};

struct Outcome {
    Status status = Status::Unchanged;
    unsigned assigned = 0;
    bool repeated = false;  // a new-order reply the order has had already: it changes nothing
};

struct ReplyFacts {
    ExecType exec = ExecType::Other;
    Condition condition = Condition::Other;
    Quantity orderqty;
    Quantity befsqty;
    Quantity leavesqty;
};

struct FillFacts {
    ExecType exec = ExecType::Other;
    Quantity matchqty;
    Quantity leavesqty;
    Quantity cumqty;
};

// Whether a record holds only what fills taught it: made by a fill of an
// order the codec did not know (marks "4E") and since given fills alone.
bool made_by_fills(const OrderState& record);

// What the broker had filled of an order before a fill (its cumqty less its
// matchqty), 0 when the fill tells nothing sound about it.
long long filled_before(const FillFacts& fill);

// A record that fills of an order made under its order number before the
// order's new-order reply told that number (made_by_fills), and what the
// broker had filled before the fill that made it: fills the order may have
// counted itself, which the record's count, starting at that fill's cumqty,
// holds already.
struct FilledApart {
    OrderState record;
    long long earlier = 0;
};

// A reply for an order the codec tracks. `apart`, for a new-order reply, is
// what fills of this order taught a record made apart from it: the order
// takes over what it has not counted yet.
Outcome apply_reply(OrderState& order, const ReplyFacts& reply, const FilledApart* apart = nullptr);
// A reply for an order it does not track; `order` is a new record's state.
Outcome apply_untracked_reply(OrderState& order, const ReplyFacts& reply);
// A fill for a tracked order.
Outcome apply_fill(OrderState& order, const FillFacts& fill);
// A fill for an untracked order; `order` is a new record's state.
Outcome apply_untracked_fill(OrderState& order, const FillFacts& fill);

}  // namespace korvane::codec
