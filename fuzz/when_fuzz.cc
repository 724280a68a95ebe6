// Times as people write them: Parse gives a span that runs forward and is a
// day at most, and a clock claim reads back as the very text it was, which
// Parse reads as the same second.
#include <string>

#include "promise.h"
#include "when/when.h"

using velt::fuzz::Promise;
namespace when = velt::when;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  const when::Seconds now = 1705320000;
  velt::base::Result<when::Span> span = when::Parse(text, now);
  if (span.ok()) {
    Promise(span->from < span->to, "a span runs forward");
    Promise(span->to - span->from <= 25 * 3600, "a span is a day at most");
  }
  std::optional<when::Seconds> claim = when::FromClaim(text);
  if (claim) {
    Promise(when::Utc(*claim) == text, "a claim reads back as the text it was");
    Promise(span.ok() && span->from == *claim && span->to == *claim + 1,
            "a claim is the second it names");
    Promise(when::Shown(*claim).size() == when::kShownWidth, "a time shows in its column");
  }
  return 0;
}
