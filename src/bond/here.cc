/*
 * Looks up an acceptance by walking one ledger in order and returning the first match, or nullopt
 * when the anchor is another's or nothing fits.
 */
#include "bond/here.h"

namespace velt::bond {

std::optional<Acceptance> HereOnly::Accepted(const frame::ID& anchor, const frame::ID& leaf) const {
  if (anchor != anchor_) {
    return std::nullopt;
  }
  for (const frame::ID& id : led_.Order()) {
    std::optional<ledger::Summary> seen = led_.Find(id);
    const base::Bytes& root = led_.Root();
    if (!seen.has_value() || seen->address != kBondAddress || seen->verb != kVerbAccept ||
        !std::equal(seen->author.begin(), seen->author.end(), root.begin(), root.end())) {
      continue;
    }
    base::Result<event::Signed> s = led_.Body(id);
    if (!s.ok()) {
      // An unreadable body is skipped, not reported, so a later event can still answer.
      continue;
    }
    const event::Event& e = s->event;
    base::Result<Acceptance> a = ReadAcceptance(base::AsText(e.payload));
    if (a.ok() && a->leaf == leaf) {
      return *a;
    }
  }
  return std::nullopt;
}

}  // namespace velt::bond
