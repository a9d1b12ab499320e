#include "codec/order_rules.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "codec/constants.hpp"

namespace korvane::codec {

namespace {

// A test on one quantity of the record; Any reads nothing.
enum class Test : std::uint8_t { Any, Positive, NotPositive, Zero, NonZero };

constexpr unsigned bit(ExecType exec) { return 1u << static_cast<unsigned>(exec); }
constexpr unsigned bit(Condition condition) { return 1u << static_cast<unsigned>(condition); }

constexpr unsigned kNew = bit(ExecType::New);
constexpr unsigned kCancel = bit(ExecType::Cancel);
constexpr unsigned kDelete = bit(ExecType::Delete);
constexpr unsigned kChange = bit(ExecType::Change);
constexpr unsigned kError = bit(ExecType::Error);
constexpr unsigned kFill = bit(ExecType::PartMatch) | bit(ExecType::FullMatch);
constexpr unsigned kR = bit(Condition::R);
constexpr unsigned kIorF = bit(Condition::I) | bit(Condition::F);
constexpr unsigned kAnyCondition = ~0u;

struct Row {
    unsigned execs;
    unsigned conditions = kAnyCondition;
    Test ordered = Test::Any;   // orderqty
    Test matched = Test::Any;   // matchqty
    Test open = Test::Any;      // orderqty - matchqty
    Test deleted = Test::Any;   // delqty
    Test unfilled = Test::Any;  // nomatchqty
    Status status;
};

using S = Status;
using T = Test;

// A tracked order whose marks hold no "e".
constexpr Row kTrackedRows[] = {
    {.execs = kNew, .status = S::Ordered},
    {.execs = kCancel, .status = S::Cancelled},
    {.execs = kDelete, .conditions = kR, .matched = T::Positive, .status = S::Reduced},
    {.execs = kDelete, .matched = T::Positive, .status = S::Cancelled},
    {.execs = kDelete, .matched = T::NotPositive, .unfilled = T::Zero, .status = S::Cancelled},
    {.execs = kDelete, .matched = T::NotPositive, .unfilled = T::NonZero, .status = S::Reduced},
    {.execs = kChange, .matched = T::Positive, .open = T::Positive, .status = S::Repriced},
    {.execs = kChange, .matched = T::Positive, .status = S::Filled},
    {.execs = kChange, .matched = T::NotPositive, .status = S::Repriced},
    {.execs = kError, .status = S::FromReply},
};

// A tracked order whose marks hold an "e": a fill was recorded before its
// new-order reply, or after a cancel or price change was sent.
constexpr Row kFilledEarlyRows[] = {
    {.execs = kNew, .conditions = kR, .matched = T::Positive, .open = T::Positive, .status = S::PartlyFilled},
    {.execs = kNew, .conditions = kR, .matched = T::Positive, .status = S::Filled},
    {.execs = kNew, .conditions = kR, .deleted = T::Zero, .status = S::Ordered},
    {.execs = kNew, .conditions = kR, .status = S::Unchanged},
    {.execs = kNew, .conditions = kIorF, .matched = T::Positive, .open = T::Positive, .status = S::Cancelled},
    {.execs = kNew, .conditions = kIorF, .matched = T::Positive, .status = S::Filled},
    {.execs = kNew, .conditions = kIorF, .status = S::Cancelled},
    {.execs = kCancel, .conditions = kIorF, .status = S::Cancelled},
    {.execs = kChange, .conditions = kIorF, .open = T::Zero, .status = S::Filled},
    {.execs = kChange, .conditions = kIorF, .status = S::Cancelled},
    {.execs = kChange, .conditions = kR, .matched = T::Positive, .open = T::Zero, .status = S::Filled},
    {.execs = kChange, .conditions = kR, .status = S::Repriced},
};

// A new record made for an order the codec did not track.
constexpr Row kUntrackedRows[] = {
    {.execs = kNew, .status = S::Ordered},
    {.execs = kCancel | kDelete, .matched = T::Positive, .open = T::Positive, .status = S::PartlyFilled},
    {.execs = kCancel | kDelete, .matched = T::Positive, .status = S::Filled},
    {.execs = kCancel, .matched = T::NotPositive, .status = S::Cancelled},
    {.execs = kDelete, .matched = T::NotPositive, .status = S::Reduced},
    {.execs = kChange, .matched = T::Positive, .open = T::Positive, .status = S::PartlyFilled},
    {.execs = kChange, .status = S::Repriced},
    {.execs = kError, .status = S::FromReply},
};

constexpr Row kFillRows[] = {
    {.execs = kFill, .ordered = T::Positive, .unfilled = T::Positive, .status = S::PartlyFilled},
    {.execs = kFill, .status = S::Filled},
};

// Marks a reply appends; `unacknowledged` adds "E" when the marks then hold no "2".
struct MarkRow {
    unsigned execs;
    std::string_view marks;
    bool unacknowledged = false;
};

constexpr MarkRow kTrackedMarks[] = {
    {kNew, "2"},
    {kCancel | kDelete | kChange, "3", true},
    {kError, "5"},
};

constexpr MarkRow kUntrackedMarks[] = {
    {kNew, "2"},
    {kCancel | kDelete | kChange, "3", true},
};

// The refusals are built out of line: the checks, on every quantity a rule
// reads, then fit inline.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_missing(std::string_view name) {
    throw QuantityError("quantity " + std::string(name) + " is not a whole number");
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_negative(std::string_view name, long long value) {
    throw NegativeQuantity("quantity " + std::string(name) + " is negative: " + std::to_string(value));
}

[[noreturn, gnu::cold, gnu::noinline]] void refuse_out_of_range() {
    throw std::overflow_error("quantity out of range");
}

long long need(const Quantity& quantity, std::string_view name) {
    if (!quantity) refuse_missing(name);
    return *quantity;
}

// A quantity the service sends counts lots: one below zero is refused.
long long need_count(const Quantity& quantity, std::string_view name) {
    const long long value = need(quantity, name);
    if (value < 0) refuse_negative(name, value);
    return value;
}

long long add(long long a, long long b) {
    long long result;
    if (__builtin_add_overflow(a, b, &result)) refuse_out_of_range();
    return result;
}

long long sub(long long a, long long b) {
    long long result;
    if (__builtin_sub_overflow(a, b, &result)) refuse_out_of_range();
    return result;
}

bool holds(Test test, long long value) {
    switch (test) {
        case Test::Any: return true;
        case Test::Positive: return value > 0;
        case Test::NotPositive: return value <= 0;
        case Test::Zero: return value == 0;
        case Test::NonZero: return value != 0;
    }
    return false;
}

bool holds(Test test, const Quantity& quantity, std::string_view name) {
    return test == Test::Any || holds(test, need(quantity, name));
}

[[gnu::always_inline]] inline bool matches(const Row& row, ExecType exec, Condition condition,
                                           const OrderState& order) {
    if (!(row.execs & bit(exec)) || !(row.conditions & bit(condition))) return false;
    if (!holds(row.ordered, order.orderqty, "orderqty")) return false;
    if (!holds(row.matched, order.matchqty, "matchqty")) return false;
    if (row.open != Test::Any &&
        !holds(row.open, sub(need(order.orderqty, "orderqty"), need(order.matchqty, "matchqty"))))
        return false;
    if (!holds(row.deleted, order.delqty, "delqty")) return false;
    return holds(row.unfilled, order.nomatchqty, "nomatchqty");
}

// The first row that holds; the rows are known when compiled, so each row's
// tests fold into the few comparisons it makes.
template <const auto& rows>
Status choose(ExecType exec, Condition condition, const OrderState& order) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        Status status = Status::Unchanged;
        ((matches(rows[I], exec, condition, order) && (status = rows[I].status, true)) || ...);
        return status;
    }(std::make_index_sequence<std::size(rows)>());
}

void append_marks(std::span<const MarkRow> rows, ExecType exec, OrderState& order, Outcome& outcome) {
    for (const MarkRow& row : rows) {
        if (!(row.execs & bit(exec))) continue;
        order.rawstatus.append(row.marks);
        if (row.unacknowledged && !order.rawstatus.contains('2')) order.rawstatus.push_back('E');
        outcome.assigned |= kAssignedRawstatus;
        return;
    }
}

void append_fill_marks(OrderState& order, char unacknowledged, Outcome& outcome) {
    order.rawstatus.push_back('4');
    if (!order.rawstatus.contains('2')) order.rawstatus.push_back(unacknowledged);
    outcome.assigned |= kAssignedRawstatus;
}

bool cancels_or_reduces(ExecType exec) { return exec == ExecType::Cancel || exec == ExecType::Delete; }

long long taken_off(const ReplyFacts& reply) {
    const long long before = need_count(reply.befsqty, "befsqty");
    const long long left = need_count(reply.leavesqty, "leavesqty");
    if (before < left)
        throw NegativeQuantity("befsqty " + std::to_string(before) + " is below leavesqty " + std::to_string(left));
    return before - left;
}

// A new-order reply for an order that has had one, or whose change was
// answered since, is the service telling it again (after a reconnect or a new
// login): applied, it would put back the quantity left and status of a new order.
bool repeats_new_order(const OrderState& order, const ReplyFacts& reply) {
    return reply.exec == ExecType::New &&
           (order.answered || order.rawstatus.contains('2') || order.rawstatus.contains('3'));
}

// A record that fills of an order the codec did not know made learns the
// order's quantity from its new-order reply: the fills came before the reply,
// so what is open is worked out from that quantity and the fills, and the
// status comes from the rules for orders filled before their reply. The
// reply's leavesqty, what was open when the order was accepted, would count
// the filled lots as open again.
bool learns_its_quantity(OrderState& order, const ReplyFacts& reply, Outcome& outcome) {
    if (reply.exec != ExecType::New || !made_by_fills(order) || !reply.orderqty || *reply.orderqty <= 0) return false;
    order.orderqty = reply.orderqty;
    order.nomatchqty = std::max(sub(sub(*reply.orderqty, *order.matchqty), need(order.delqty, "delqty")), 0LL);
    outcome.assigned |= kAssignedNomatchqty;
    return true;
}

// The fills a record made apart learned, applied to their order as if they
// had found it: their quantity as one fill, less what the order counted
// before that record's first fill, which its cumqty included; their marks
// fill by fill.
Outcome take_over(OrderState& order, const FilledApart& apart) {
    const long long learned = *apart.record.matchqty;
    const long long counted = std::clamp(std::min(need(order.matchqty, "matchqty"), apart.earlier), 0LL, learned);
    Outcome outcome = apply_fill(order, {.exec = ExecType::PartMatch, .matchqty = learned - counted});
    for (auto fills = apart.record.rawstatus.count('4'); fills > 1; --fills) append_fill_marks(order, 'e', outcome);
    return outcome;
}

}  // namespace

ExecType exec_type_of(std::string_view text) {
    if (text == kNewOrder) return ExecType::New;
    if (text == kPartMatch) return ExecType::PartMatch;
    if (text == kFullMatch) return ExecType::FullMatch;
    if (text == kCancelOrder) return ExecType::Cancel;
    if (text == kDeleteOrder) return ExecType::Delete;
    if (text == kErrorReply) return ExecType::Error;
    if (text == kChangeOrder) return ExecType::Change;
    return ExecType::Other;
}

Condition condition_of(std::string_view text) {
    if (text == "R") return Condition::R;
    if (text == "I") return Condition::I;
    if (text == "F") return Condition::F;
    return Condition::Other;
}

StatusPair status_pair(Status status) {
    switch (status) {
        case Status::Ordered: return {kOrdered, kOrderedCode};
        case Status::Reduced: return {kOrderedDel, kOrderedDelCode};
        case Status::Cancelled: return {kOrderedCancel, kOrderedCancelCode};
        case Status::PartlyFilled: return {kMatchedPart, kMatchedPartCode};
        case Status::Filled: return {kMatched, kMatchedCode};
        case Status::Repriced: return {kOrderedChange, kOrderedChangeCode};
        case Status::Unchanged:
        case Status::FromReply: break;
    }
    throw std::logic_error("status without a pair of its own");
}

bool made_by_fills(const OrderState& record) {
    const Marks& marks = record.rawstatus;
    if (marks.size() < 2 || marks.size() % 2 != 0) return false;
    for (std::size_t at = 0; at < marks.size(); at += 2)
        if (marks[at] != '4' || marks[at + 1] != (at == 0 ? 'E' : 'e')) return false;
    return record.matchqty && *record.matchqty >= 0;
}

long long filled_before(const FillFacts& fill) {
    if (fill.exec == ExecType::Error || !fill.matchqty || !fill.cumqty || *fill.matchqty < 0 || *fill.cumqty < 0)
        return 0;
    return std::max(*fill.cumqty - *fill.matchqty, 0LL);
}

Outcome apply_reply(OrderState& order, const ReplyFacts& reply, const FilledApart* apart) {
    Outcome outcome;
    if (repeats_new_order(order, reply)) {
        outcome.repeated = true;
        return outcome;
    }
    if (apart && reply.exec == ExecType::New) outcome = take_over(order, *apart);
    const Status taken = std::exchange(outcome.status, Status::Unchanged);
    const bool filled_early = (!apart && learns_its_quantity(order, reply, outcome)) || order.rawstatus.contains('e');
    if (cancels_or_reduces(reply.exec)) {
        const long long d = taken_off(reply);
        const long long ordered = need(order.orderqty, "orderqty");
        if (ordered > 0) {
            const long long open = sub(ordered, need(order.matchqty, "matchqty"));
            const long long deleted = need(order.delqty, "delqty");
            // A reduction larger than what is still open is not counted.
            if (sub(open, add(deleted, d)) >= 0) {
                order.delqty = add(deleted, d);
                outcome.assigned |= kAssignedDelqty;
            }
            order.nomatchqty = sub(open, *order.delqty);
            outcome.assigned |= kAssignedNomatchqty;
        } else {
            order.delqty = add(need(order.delqty, "delqty"), d);
            outcome.assigned |= kAssignedDelqty;
        }
    } else if (reply.exec == ExecType::New && !filled_early) {
        order.nomatchqty = need_count(reply.leavesqty, "leavesqty");
        outcome.assigned |= kAssignedNomatchqty;
    }
    if (order.held) return outcome;
    outcome.status = filled_early ? choose<kFilledEarlyRows>(reply.exec, reply.condition, order)
                                  : choose<kTrackedRows>(reply.exec, reply.condition, order);
    if (outcome.status == Status::Unchanged) outcome.status = taken;
    append_marks(kTrackedMarks, reply.exec, order, outcome);
    return outcome;
}

Outcome apply_untracked_reply(OrderState& order, const ReplyFacts& reply) {
    Outcome outcome;
    if (reply.exec != ExecType::Error) {
        order.nomatchqty = need_count(reply.leavesqty, "leavesqty");
        order.delqty = add(need(order.delqty, "delqty"), cancels_or_reduces(reply.exec) ? taken_off(reply) : 0);
        outcome.assigned |= kAssignedNomatchqty | kAssignedDelqty;
    }
    outcome.status = choose<kUntrackedRows>(reply.exec, reply.condition, order);
    append_marks(kUntrackedMarks, reply.exec, order, outcome);
    return outcome;
}

Outcome apply_fill(OrderState& order, const FillFacts& fill) {
    Outcome outcome;
    if (fill.exec != ExecType::Error) {
        order.matchqty = add(need(order.matchqty, "matchqty"), need_count(fill.matchqty, "matchqty"));
        outcome.assigned |= kAssignedMatchqty;
        const long long ordered = need(order.orderqty, "orderqty");
        if (ordered > 0) {
            order.nomatchqty = std::max(sub(sub(ordered, *order.matchqty), need(order.delqty, "delqty")), 0LL);
            outcome.assigned |= kAssignedNomatchqty;
        }
    }
    if (!order.held) outcome.status = choose<kFillRows>(fill.exec, Condition::Other, order);
    append_fill_marks(order, 'e', outcome);
    return outcome;
}

Outcome apply_untracked_fill(OrderState& order, const FillFacts& fill) {
    Outcome outcome;
    if (fill.exec != ExecType::Error) {
        order.nomatchqty = need_count(fill.leavesqty, "leavesqty");
        order.matchqty = need_count(fill.cumqty, "cumqty");
        outcome.assigned |= kAssignedNomatchqty | kAssignedMatchqty;
    }
    const bool is_fill = fill.exec == ExecType::PartMatch || fill.exec == ExecType::FullMatch;
    if (is_fill && need(order.orderqty, "orderqty") != 0)
        outcome.status = choose<kFillRows>(fill.exec, Condition::Other, order);
    append_fill_marks(order, 'E', outcome);
    return outcome;
}

}  // namespace korvane::codec
