#include "query/listing.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "event/names.h"

namespace velt::query {

namespace {

constexpr std::string_view kContentPut = "content.put";

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool Says(const event::Event& e, std::string_view text) {
  if (e.verb == kContentPut) {
    return false;
  }
  std::string_view payload = base::AsText(e.payload);
  if (!base::ValidUTF8(payload)) {
    return false;
  }
  auto at = std::search(payload.begin(), payload.end(), text.begin(), text.end(),
                        [](char a, char b) { return folded(a) == folded(b); });
  return at != payload.end() || text.empty();
}

base::Result<std::vector<Listed>> Select(const ledger::Ledger& led, const Filter& filter) {
  // Newest first, until the limit is reached or nothing older can pass.
  size_t end = led.OrderSize();
  if (filter.until.has_value()) {
    // Every event from `end` on is at or after `until`, or has no clock:
    // the first such place.
    size_t lo = 0;
    while (lo < end) {
      size_t mid = lo + (end - lo) / 2;
      if (led.EarliestFrom(mid) >= *filter.until) {
        end = mid;
      } else {
        lo = mid + 1;
      }
    }
  }
  std::vector<Listed> out;
  for (size_t k = end; k > 0; --k) {
    if (filter.since.has_value() && led.LatestBefore(k) < *filter.since) {
      break;
    }
    ledger::Ledger::Placed at = led.At(k - 1);
    if (!filter.address.empty() && !event::ScopeCovers(filter.address, at.address)) {
      continue;
    }
    // The ledger keeps 0 for an event without a readable clock attestation.
    std::optional<when::Seconds> time;
    if (at.time != 0) {
      time = at.time;
    }
    if ((filter.since || filter.until) && (!time || (filter.since && *time < *filter.since) ||
                                           (filter.until && *time >= *filter.until))) {
      continue;
    }
    if (!filter.text.empty()) {
      VELT_ASSIGN_OR_RETURN(event::Signed whole, led.Body(at.id));
      if (!Says(whole.event, filter.text)) {
        continue;
      }
    }
    out.push_back(Listed{at.id, time});
    if (filter.limit > 0 && out.size() == filter.limit) {
      break;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace velt::query
