/*
 * Checks the reader and the two writers against fixed seconds, with one fixed "now" and one fixed
 * zone, so the results depend neither on the clock nor on the machine's settings. The fixture sets
 * the zone around each test, and ExpectSpans runs the tables of accepted texts.
 */
#include "when/when.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <span>

namespace velt::when {
namespace {

// The tests read local times in a zone given as a rule, so that they need
// no zone files: one hour east of UTC, two in summer.
class When : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so the old value is kept for TearDown, and tzset makes the C
  // library take up the new one. In such a rule the offset counts westward, so -1 means one hour
  // east.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied because the setenv below may invalidate the pointer getenv gave.
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Empty when TZ was not set, in which case TearDown unsets it again.
  std::optional<std::string> saved_;
};

constexpr Seconds kJan15Noon = 1705320000;  // 2024-01-15T12:00:00Z, 13:00 there

// A text and the span it names at kJan15Noon.
struct Case {
  std::string text;
  Seconds from, to;
};

void ExpectSpans(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Span> span = Parse(c.text, kJan15Noon);
    // A failed ASSERT leaves this function at once, so a span that is not there is not read and
    // the later cases are skipped.
    ASSERT_TRUE(span.ok()) << span.error().Message();
    EXPECT_EQ(span->from, c.from);
    EXPECT_EQ(span->to, c.to);
  }
}

TEST_F(When, DatesAndTimesNameTheWholeDayMinuteOrSecond) {
  // Local midnight on January 15 is 23:00Z the day before, hence 3600 less than the same date with
  // Z. The two texts with :07 name one second, once locally and once in UTC.
  const Case cases[] = {
      {"2024-01-15", 1705273200, 1705359600},  // local midnight to midnight
      {" 2024-01-15\t", 1705273200, 1705359600},
      {"2024-01-15Z", 1705276800, 1705363200},
      {"2024-01-15 13:00", kJan15Noon, kJan15Noon + 60},
      {"2024-01-15T13:00:07", kJan15Noon + 7, kJan15Noon + 8},
      {"2024-01-15T12:00:07Z", kJan15Noon + 7, kJan15Noon + 8},
      {"2024-03-31", 1711839600, 1711922400},  // 23 hours: summer starts
      {"2024-02-29", 1709161200, 1709247600},
      {"1970-01-01Z", 0, 86400},
  };
  ExpectSpans(cases);
}

TEST_F(When, WordsCountFromNow) {
  // Capitals and repeated blanks are accepted, and a count may exceed the next larger unit, as 90
  // minutes does.
  const Case cases[] = {
      {"now", kJan15Noon, kJan15Noon + 1},
      {"Today", 1705273200, 1705359600},
      {"yesterday", 1705186800, 1705273200},
      {"3 days ago", kJan15Noon - 3 * 86400, kJan15Noon - 3 * 86400 + 1},
      {"1 day ago", kJan15Noon - 86400, kJan15Noon - 86400 + 1},
      {"2  Weeks  ago", kJan15Noon - 14 * 86400, kJan15Noon - 14 * 86400 + 1},
      {"90 minutes ago", kJan15Noon - 5400, kJan15Noon - 5399},
      {"1 hour ago", kJan15Noon - 3600, kJan15Noon - 3599},
  };
  ExpectSpans(cases);
}

TEST_F(When, AnythingElseIsRefusedNamingWhatIsKnown) {
  // Each text must fail both readers. "10000-01-01" yields the year 1000 and then meets a 0 where
  // a dash is due; "1234567 days ago" has one digit too many; "2024-01-15 12:00 Z" leaves a blank
  // before the Z.
  for (std::string text :
       {"", "2024-1-15", "2024-02-30", "2023-02-29", "2024-13-01", "2024-01-15 24:00",
        "2024-01-15 12:60", "2024-01-15 12", "1969-12-31", "2024-01-15x", "2024-01-15T12:00:00:00",
        "tomorrow", "3 days", "days ago", "-3 days ago", "1234567 days ago", "3 fortnights ago",
        "10000-01-01", "2024-01-15 12:00 Z"}) {
    SCOPED_TRACE(text);
    base::Result<Span> span = Parse(text, kJan15Noon);
    ASSERT_FALSE(span.ok());
    EXPECT_TRUE(span.error().Message().ends_with(
        " is not a time I know; say 2024-05-01, 2024-05-01 14:30, yesterday or 3 days ago"))
        << span.error().Message();
  }
}

TEST_F(When, UtcTimesReadBackAsTheSecondTheyName) {
  // The last value is 9999-12-31T23:59:59Z, the latest second the reader accepts; 0 is the
  // earliest in UTC.
  for (Seconds t : {Seconds{0}, kJan15Noon + 7, Seconds{253402300799}}) {
    SCOPED_TRACE(t);
    base::Result<Span> span = Parse(Utc(t), kJan15Noon);
    ASSERT_TRUE(span.ok()) << span.error().Message();
    EXPECT_EQ(span->from, t);
    EXPECT_EQ(span->to, t + 1);
  }
  EXPECT_EQ(Utc(kJan15Noon), "2024-01-15T12:00:00Z");
}

TEST_F(When, ShownIsTheLocalMinute) {
  EXPECT_EQ(Shown(kJan15Noon + 59), "2024-01-15 13:00");
  EXPECT_EQ(Shown(1719835200), "2024-07-01 14:00");  // 12:00Z in summer
  EXPECT_EQ(Shown(kJan15Noon).size(), kShownWidth);
}

}  // namespace
}  // namespace velt::when
