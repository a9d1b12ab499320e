// The parts of the order rules that the Python tests can't reach: quantities
// read only when a rule needs them, and arithmetic that would overflow.
#include <limits>

#include <gtest/gtest.h>

#include "codec/order_rules.hpp"

using namespace korvane::codec;

// A plain new-order reply works from leavesqty alone: nomatchqty becomes 5 and "2" is appended to
// rawstatus. A delete on an order already at "12" does read quantities, and here its zero defaults
// set against befsqty 5 and leavesqty 3 are refused with QuantityError.
TEST(CodecRules, QuantitiesAreReadOnlyWhenARuleNeedsThem) {
    // A new-order reply on an order without an early fill reads no record quantity.
    OrderState order{.rawstatus = "1"};
    const Outcome outcome = apply_reply(order, {.exec = ExecType::New, .leavesqty = 5});
    EXPECT_EQ(outcome.status, Status::Ordered);
    EXPECT_EQ(order.nomatchqty, 5);
    EXPECT_EQ(order.rawstatus, "12");

    OrderState reduced{.rawstatus = "12"};
    EXPECT_THROW(apply_reply(reduced, {.exec = ExecType::Delete, .befsqty = 5, .leavesqty = 3}), QuantityError);
}

TEST(CodecRules, HeldOrderKeepsStatusAndMarksButCountsQuantities) {
    // With held set, the status stays Unchanged, yet the cancel still moves all 5 open lots into
    // delqty without marking rawstatus. The later part fill appends "4".
    OrderState order{.orderqty = 5, .matchqty = 0, .delqty = 0, .nomatchqty = 5, .rawstatus = "125", .held = true};
    const Outcome reply = apply_reply(order, {.exec = ExecType::Cancel, .befsqty = 5, .leavesqty = 0});
    EXPECT_EQ(reply.status, Status::Unchanged);
    EXPECT_EQ(order.delqty, 5);
    EXPECT_EQ(order.nomatchqty, 0);
    EXPECT_EQ(order.rawstatus, "125");

    const Outcome fill = apply_fill(order, {.exec = ExecType::PartMatch, .matchqty = 1});
    EXPECT_EQ(fill.status, Status::Unchanged);
    EXPECT_EQ(order.rawstatus, "1254");
}

TEST(CodecRules, OverflowIsAnErrorNotAWrappedQuantity) {
    const long long big = std::numeric_limits<long long>::max();
    // matchqty already at the long long maximum plus a fill of 1 would wrap, so the rules must
    // throw std::overflow_error instead.
    OrderState order{.orderqty = 5, .matchqty = big, .delqty = 0, .nomatchqty = 0, .rawstatus = "12"};
    EXPECT_THROW(apply_fill(order, {.exec = ExecType::PartMatch, .matchqty = 1}), std::overflow_error);
}

TEST(CodecRules, UntrackedFillTakesAStatusOnlyWithAnOrderQuantity) {
    // With orderqty 0 a full untracked fill leaves the status Unchanged but still records "4E".
    // With orderqty 5, a part match of 2 with 3 left gives PartlyFilled.
    OrderState fresh{.orderqty = 0, .matchqty = 0, .delqty = 0, .nomatchqty = 0};
    EXPECT_EQ(
        apply_untracked_fill(fresh, {.exec = ExecType::FullMatch, .matchqty = 2, .leavesqty = 0, .cumqty = 2}).status,
        Status::Unchanged);
    EXPECT_EQ(fresh.rawstatus, "4E");

    OrderState known{.orderqty = 5, .matchqty = 0, .delqty = 0, .nomatchqty = 0};
    EXPECT_EQ(
        apply_untracked_fill(known, {.exec = ExecType::PartMatch, .matchqty = 2, .leavesqty = 3, .cumqty = 2}).status,
        Status::PartlyFilled);
}

// Codes must match exactly: case matters and a trailing space is not trimmed. Any text that is not
// a known code maps to Other.
TEST(CodecRules, ExecTypesAreExactTexts) {
    EXPECT_EQ(exec_type_of("m"), ExecType::Change);
    EXPECT_EQ(exec_type_of("M"), ExecType::Other);
    EXPECT_EQ(exec_type_of("0 "), ExecType::Other);
    EXPECT_EQ(condition_of("R"), Condition::R);
    EXPECT_EQ(condition_of("r"), Condition::Other);
}
