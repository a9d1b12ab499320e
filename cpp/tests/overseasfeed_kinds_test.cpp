/*
 * Checks that kind_of turns each row's code in kKindRows back into that row's own index.
 */
#include <gtest/gtest.h>

#include "overseasfeed/body.hpp"
#include "overseasfeed/kinds.hpp"

namespace korvane::overseasfeed {
namespace {

TEST(ForeignKinds, EachRowsCodeSelectsItsOwnKind) {
    for (std::size_t k = 0; k < kKindCount; ++k) EXPECT_EQ(kind_of(kKindRows[k].code), int(k)) << kKindRows[k].code;
}

}  // namespace
}  // namespace korvane::overseasfeed
