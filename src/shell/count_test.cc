/*
 * Checks the counted phrase at 0, 1 and 2, on both sides of the singular.
 */
#include "shell/count.h"

#include <gtest/gtest.h>

namespace velt::shell {
namespace {

TEST(CountOf, SaysOneWithoutAndEveryOtherNumberWithThePlural) {
  EXPECT_EQ(countOf(0, "event"), "0 events");
  EXPECT_EQ(countOf(1, "event"), "1 event");
  EXPECT_EQ(countOf(2, "head"), "2 heads");
}

}  // namespace
}  // namespace velt::shell
