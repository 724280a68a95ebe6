/*
 * Picks events out of a ledger for a listing: one pass in the ledger's order applies the address,
 * time and text filters, and the limit then cuts what passed.
 */
#include "session/listing.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "event/names.h"

namespace velt::session {

namespace {

constexpr std::string_view kClock = "clock";
constexpr std::string_view kContentPut = "content.put";

// Where char is signed, bytes past 127 are negative, which tolower must not be given.
char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::optional<when::Seconds> TimeOf(const event::Event& e) {
  for (const event::Attestation& a : e.attest) {
    // The first clock attestation decides; later ones are not consulted.
    if (a.oracle == kClock) {
      return when::FromClaim(base::AsText(a.claim));
    }
  }
  return std::nullopt;
}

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
  // An empty payload makes begin equal end, so an empty text needs its own test to match.
  return at != payload.end() || text.empty();
}

std::vector<Listed> Select(const ledger::Ledger& led, const Filter& filter) {
  const bool timed = filter.since.has_value() || filter.until.has_value();
  std::vector<Listed> out;
  for (const frame::ID& id : led.Order()) {
    const event::Event& e = led.Get(id)->event;
    if (!filter.address.empty() && !event::ScopeCovers(filter.address, e.address)) {
      continue;
    }
    std::optional<when::Seconds> time = TimeOf(e);
    // Once either bound is set, an event without a time is dropped; `since` is inclusive, `until`
    // exclusive.
    if (timed && (!time || (filter.since && *time < *filter.since) ||
                  (filter.until && *time >= *filter.until))) {
      continue;
    }
    if (!filter.text.empty() && !Says(e, filter.text)) {
      continue;
    }
    out.push_back(Listed{id, time});
  }
  // Zero means no limit; otherwise the last matches stay: of 5 with limit 2, the first 3 go.
  if (filter.limit > 0 && out.size() > filter.limit) {
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(filter.limit));
  }
  return out;
}

}  // namespace velt::session
