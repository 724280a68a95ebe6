/*
 * Turns text that names a time into a span of seconds, and seconds back into text. Parse trims its
 * input, tries it as a written date, then as spoken words, and fails when neither reader takes it.
 * Local times go through mktime and localtime_r, so the process's time zone decides them; dates
 * marked Z are worked out by arithmetic here instead.
 */
#include "when/when.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <vector>

#include "base/quote.h"

namespace velt::when {

namespace {

constexpr Seconds kDay = 86400;

// A civil date and time, read from text.
struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The number `n` digits at the start of `s` make, or -1; moves past them.
int digits(std::string_view& s, size_t n) {
  if (s.size() < n) {
    return -1;
  }
  // Callers ask for six digits at most, so the largest value is 999999 and an int holds it.
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return -1;
    }
    v = v * 10 + (s[i] - '0');
  }
  // The prefix goes only once all its characters have proved to be digits, so a failed read leaves
  // `s` where it was.
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) {
    return false;
  }
  s.remove_prefix(1);
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

bool validDate(const Civil& c) {
  // The month is checked before the day because daysIn indexes its table with it.
  return c.year >= 1970 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= daysIn(c.year, c.month);
}

bool validTime(const Civil& c) {
  return c.hour >= 0 && c.hour <= 23 && c.minute >= 0 && c.minute <= 59 && c.second >= 0 &&
         c.second <= 59;
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
Seconds daysFromCivil(int y, int m, int d) {
  // January and February count as the end of the year before, which puts the leap day last. For
  // 2024-01-15, y is 2023, era 5, yoe 23, doy 320 and doe 8720, which gives 730485 + 8720 - 719468
  // = 19737 days.
  y -= m <= 2 ? 1 : 0;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<Seconds>(era) * 146097 + doe - 719468;
}

Seconds utcSeconds(const Civil& c) {
  return daysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
}

// The civil time in the local zone, days moved by `add_days`, as seconds.
Seconds localSeconds(Civil c, int add_days = 0) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  // mktime carries a day outside the month into its neighbour: January 32 becomes February 1, and
  // day 0 the last day of the month before.
  tm.tm_mday = c.day + add_days;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // A negative value makes mktime work out for itself whether summer time applies on that date.
  tm.tm_isdst = -1;
  return static_cast<Seconds>(std::mktime(&tm));
}

Civil localCivil(Seconds t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) {
    return Civil{1970, 1, 1, 0, 0, 0};
  }
  return Civil{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// "2024-05-01", then perhaps " 14:30" or "T14:30", ":05", "Z".
std::optional<Span> dated(std::string_view s) {
  Civil c;
  c.year = digits(s, 4);
  // Each step eats what it read, so the order is the format itself. "2024-1-15" stops at the
  // month, where two digits are due and "1-" stands.
  if (c.year < 0 || !take(s, '-') || (c.month = digits(s, 2)) < 0 || !take(s, '-') ||
      (c.day = digits(s, 2)) < 0 || !validDate(c)) {
    return std::nullopt;
  }
  // The length follows the finest part given: a day, then 60 for a minute, then 1 for a second.
  // kDay also marks below that no time of day was read.
  Seconds length = kDay;
  if (take(s, 'T') || take(s, ' ')) {
    if ((c.hour = digits(s, 2)) < 0 || !take(s, ':') || (c.minute = digits(s, 2)) < 0) {
      return std::nullopt;
    }
    length = 60;
    if (take(s, ':')) {
      if ((c.second = digits(s, 2)) < 0) {
        return std::nullopt;
      }
      length = 1;
    }
    if (!validTime(c)) {
      return std::nullopt;
    }
  }
  const bool utc = take(s, 'Z');
  if (!s.empty()) {
    return std::nullopt;
  }
  if (utc) {
    Seconds from = utcSeconds(c);
    return Span{from, from + length};
  }
  Seconds from = localSeconds(c);
  // A local day can last 23 or 25 hours when the clocks change, so its end is the next local
  // midnight and not `from` plus 86400.
  return Span{from, length == kDay ? localSeconds(c, 1) : from + length};
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t') {
      if (!word.empty()) {
        out.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word.
        word.clear();
      }
    } else {
      // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
  }
  if (!word.empty()) {
    out.push_back(std::move(word));
  }
  return out;
}

// "now", "today", "yesterday", "N units ago".
std::optional<Span> spoken(std::string_view s, Seconds now) {
  std::vector<std::string> w = words(s);
  if (w.size() == 1 && w[0] == "now") {
    return Span{now, now + 1};
  }
  if (w.size() == 1 && (w[0] == "today" || w[0] == "yesterday")) {
    Civil c = localCivil(now);
    c.hour = c.minute = c.second = 0;
    // Both ends move by whole calendar days, so yesterday ends exactly where today begins.
    int back = w[0] == "today" ? 0 : -1;
    return Span{localSeconds(c, back), localSeconds(c, back + 1)};
  }
  // The limit of six characters also keeps `n * length` far inside 64 bits.
  if (w.size() != 3 || w[2] != "ago" || w[0].empty() || w[0].size() > 6) {
    return std::nullopt;
  }
  std::string_view number = w[0];
  int n = digits(number, w[0].size());
  if (n < 0) {
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, Seconds> kUnits[] = {
      {"minute", 60}, {"hour", 3600}, {"day", kDay}, {"week", 7 * kDay}};
  for (const auto& [unit, length] : kUnits) {
    if (w[1] == unit || w[1] == std::string(unit) + "s") {
      // Units have a fixed length here: a day is 86400 seconds even across a clock change, unlike
      // "yesterday".
      Seconds t = now - n * length;
      return Span{t, t + 1};
    }
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

base::Result<Span> Parse(std::string_view text, Seconds now) {
  std::string_view s = trimmed(text);
  std::optional<Span> span = dated(s);
  if (!span) {
    span = spoken(s, now);
  }
  if (!span) {
    return base::Errorf(
        "{} is not a time I know; say 2024-05-01, 2024-05-01 14:30, yesterday or 3 days ago",
        base::Quote(text));
  }
  return *span;
}

std::string Utc(Seconds t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // gmtime_r fails when the year does not fit its int; the bare number is given then.
  if (::gmtime_r(&tt, &tm) == nullptr) {
    return std::to_string(t);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Seconds are dropped, not rounded, so 13:00:59 shows as 13:00.
std::string Shown(Seconds t) {
  Civil c = localCivil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace velt::when
