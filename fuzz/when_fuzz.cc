// Times as people write them: Parse gives a span that runs forward and is a
// day at most, and the UTC text of its first second reads back as that
// second.
#include <string>

#include "promise.h"
#include "when/when.h"

using velt::fuzz::Promise;
namespace when = velt::when;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  const when::Seconds now = 1705320000;
  velt::base::Result<when::Span> span = when::Parse(text, now);
  if (!span.ok()) {
    return 0;
  }
  Promise(span->from < span->to, "a span runs forward");
  Promise(span->to - span->from <= 25 * 3600, "a span is a day at most");
  Promise(when::Shown(span->from).size() == when::kShownWidth, "a time shows in its column");
  if (span->from >= 0 && span->from < 253402300800) {
    velt::base::Result<when::Span> again = when::Parse(when::Utc(span->from), now);
    Promise(again.ok() && again->from == span->from && again->to == span->from + 1,
            "a time written in UTC reads back as the second it is");
  }
  return 0;
}
