// Times as people write them ("2024-05-01", "yesterday", "3 days ago") and
// as listings show them, in the local time zone unless marked UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velt::when {

// Seconds since 1970-01-01T00:00:00Z.
using Seconds = int64_t;

// The stretch of time a person names: from `from` up to, not including,
// `to`. A day is the whole day, a minute the whole minute.
struct Span {
  Seconds from = 0;
  Seconds to = 0;
};

// Reads what a person writes for a time, in the local time zone:
//   "2024-05-01"                        that day;
//   "2024-05-01 14:30", "2024-05-01T14:30"  that minute;
//   the same with ":05"                 that second;
//   any of these ending in "Z"          read in UTC;
//   "now"; "today"; "yesterday"         (letters in any case);
//   "N minutes|hours|days|weeks ago"    (also "1 day ago"), that second.
// Years run from 1970 to 9999. Anything else fails with "{} is not a time
// I know; say 2024-05-01, 2024-05-01 14:30, yesterday or 3 days ago", the
// text quoted.
base::Result<Span> Parse(std::string_view text, Seconds now);

// "2024-05-01T14:30:05Z".
std::string Utc(Seconds t);
// "2024-05-01 14:30", in the local time zone.
std::string Shown(Seconds t);

// The width of Shown's text, for columns.
inline constexpr size_t kShownWidth = 16;

}  // namespace velt::when
