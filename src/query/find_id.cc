/*
 * Resolves typed hex digits to one event id by scanning the ledger's order. Empty or full-length
 * text goes straight to frame::ParseID without consulting the ledger; anything shorter is checked,
 * lowercased and compared with each id in the order. A single match is returned, none gives
 * kUnknownID, and several give kAmbiguousID with a list of candidates.
 */
#include "query/find_id.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/quote.h"

namespace velt::query {

namespace {

// Candidates listed when a prefix names several events.
constexpr size_t kListed = 8;

// How many leading hex digits `a` and `b` share.
size_t sharedDigits(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) {
    ++n;
  }
  return n;
}

base::Error ambiguous(const ledger::Ledger& led, const std::string& prefix,
                      std::vector<frame::ID> found) {
  // Sorting puts the ids with the longest common starts side by side, so comparing neighbours is
  // enough to separate every pair.
  std::sort(found.begin(), found.end());
  std::vector<std::string> texts;
  texts.reserve(found.size());
  for (const frame::ID& id : found) {
    texts.push_back(id.String());
  }
  // Enough digits to tell every candidate from its neighbours, and never
  // fewer than a short id has.
  size_t digits = 2 * frame::ID::kShortSize;
  for (size_t i = 1; i < texts.size(); ++i) {
    // Neighbours that share 9 digits first differ at the tenth, so at least 10 are shown.
    digits = std::max(digits, sharedDigits(texts[i - 1], texts[i]) + 1);
  }
  std::string listed;
  for (size_t i = 0; i < found.size() && i < kListed; ++i) {
    // Every candidate is an accepted event of the ledger's order.
    const ledger::Summary kept = led.Find(found[i]).value();
    listed += (i == 0 ? "" : ", ") + texts[i].substr(0, digits) + " (" + base::Quote(kept.verb) +
              " at " + base::Quote(kept.address) + ")";
  }
  // With 11 matches, 8 are listed and the text ends "and 3 more".
  if (found.size() > kListed) {
    listed += fmt::format(", and {} more", found.size() - kListed);
  }
  return base::Error::Wrap(kAmbiguousID,
                           fmt::format("id: {} begins more than one event: {}", prefix, listed));
}

}  // namespace

base::Result<frame::ID> FindID(const ledger::Ledger& led, std::string_view text) {
  if (text.empty() || text.size() >= frame::ID::kTextSize) {
    return frame::ParseID(text);
  }
  // Checked before the length, so "xyz" is refused as not hex rather than as too short.
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return base::Errorf("id: {} is not hex digits", base::Quote(text));
  }
  if (text.size() < kMinIDPrefix) {
    return base::Errorf("id: {} is too short; give at least {} hex digits", base::Quote(text),
                        kMinIDPrefix);
  }
  std::string prefix(text);
  // starts_with compares exact characters, so "AB12" must become "ab12" to match.
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  std::vector<frame::ID> found;
  // The scan goes on past a second match because the refusal lists and counts them all.
  for (const frame::ID& id : led.Order()) {
    if (id.String().starts_with(prefix)) {
      found.push_back(id);
    }
  }
  if (found.empty()) {
    return base::Error::Wrap(kUnknownID,
                             fmt::format("id: no event in this ledger begins with {}", prefix));
  }
  if (found.size() > 1) {
    return ambiguous(led, prefix, std::move(found));
  }
  return found.front();
}

}  // namespace velt::query
