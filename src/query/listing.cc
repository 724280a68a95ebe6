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
  const bool timed = filter.since.has_value() || filter.until.has_value();
  std::vector<Listed> out;
  for (const frame::ID& id : led.Order()) {
    std::optional<ledger::Summary> kept = led.Find(id);
    if (!kept.has_value()) {
      continue;
    }
    if (!filter.address.empty() && !event::ScopeCovers(filter.address, kept->address)) {
      continue;
    }
    // The ledger keeps 0 for an event without a readable clock attestation.
    std::optional<when::Seconds> time;
    if (kept->time != 0) {
      time = kept->time;
    }
    if (timed && (!time || (filter.since && *time < *filter.since) ||
                  (filter.until && *time >= *filter.until))) {
      continue;
    }
    if (!filter.text.empty()) {
      VELT_ASSIGN_OR_RETURN(event::Signed whole, led.Body(id));
      if (!Says(whole.event, filter.text)) {
        continue;
      }
    }
    out.push_back(Listed{id, time});
  }
  if (filter.limit > 0 && out.size() > filter.limit) {
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(filter.limit));
  }
  return out;
}

}  // namespace velt::query
