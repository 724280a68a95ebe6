// Which names are the numbered names of a naming of heads.
#include "session/numbered.h"

#include <gtest/gtest.h>

namespace velt::session {
namespace {

TEST(NumberOf, OnlyAPositiveNumberAsANamingWritesIt) {
  struct Case {
    const char* name;
    size_t n;
  };
  for (const Case& c :
       {Case{"main-1", 1}, Case{"main-2", 2}, Case{"main-40", 40}, Case{"main-01", 0},
        Case{"main-0", 0}, Case{"main-x", 0}, Case{"main-2x", 0}, Case{"main-+2", 0},
        Case{"main--2", 0}, Case{"main-", 0}, Case{"main", 0}, Case{"main2", 0}, Case{"side-2", 0},
        Case{"main-99999999999999999999999", 0}}) {
    EXPECT_EQ(NumberOf(c.name, "main"), c.n) << c.name;
  }
  EXPECT_EQ(NumberOf("delivered-3", "delivered"), 3u);
}

}  // namespace
}  // namespace velt::session
