/*
 * Checks Parse and Write against tables of inputs and exact results, error messages included. Each
 * row runs under a trace of its input, so a failure names the row that caused it. A new case needs
 * only a new row.
 */
#include "size/size.h"

#include <gtest/gtest.h>

namespace velt::size {
namespace {

// The wanted values are shifts where the text has a fraction or a large unit: 1.5T is 1.5 * 2^40,
// the same as 3 * 2^39.
TEST(Size, ParsesForgivingTexts) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"2G", int64_t{1} << 31},
      {"2 gb", int64_t{1} << 31},
      {"1.5T", int64_t{3} << 39},
      {"500mb", 500LL << 20},
      {"1024", 1024},
      {"1024 b", 1024},
      {"  10k  ", 10240},
      {"1.5K", 1536},
      {"1B", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Parse(c.text);
    // Stops the test before a failed result is dereferenced below.
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(Size, RefusesWhatIsNotASize) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "no size"},
      {"   ", "no size"},
      {"K", "\"K\" does not begin with a number"},
      {"-1G", "\"-1G\" does not begin with a number"},
      {"GB", "\"GB\" does not begin with a number"},
      {"1.2.3M", "\"1.2.3\" is not a number I can read"},
      {".", "\".\" is not a number I can read"},
      {"5 Q", "\"5 Q\" is not a size I know; say it as 500M, 2G or 1T"},
      {"2 GiB", "\"2 GiB\" is not a size I know; say it as 500M, 2G or 1T"},
      {"0.4", "a size of nothing is not a size"},
      {"0.0001K", "a size of nothing is not a size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Parse(c.text);
    ASSERT_FALSE(r.ok());
    // Messages are compared in full, so rewording one in Parse means changing its row here.
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// The last row is 2096129 bytes, 1023 short of 2 MB: the tenth comes to 9.99 and is cut to 9,
// where rounding would print 2 MB.
TEST(Size, WritesWithOneTruncatedDecimal) {
  struct Case {
    int64_t bytes;
    std::string want;
  } cases[] = {
      {1536, "1.5 KB"},
      {1024, "1 KB"},
      {1, "1 byte"},
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {int64_t{1} << 40, "1 TB"},
      {(2 << 20) - 1023, "1.9 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Write(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace velt::size
