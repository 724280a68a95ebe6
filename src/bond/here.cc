#include "bond/here.h"

namespace velt::bond {

std::optional<Acceptance> HereOnly::Accepted(const frame::ID& anchor, const frame::ID& leaf) const {
  if (anchor != anchor_) {
    return std::nullopt;
  }
  for (const frame::ID& id : led_.Order()) {
    const event::Event& e = led_.Get(id)->event;
    if (e.address != kBondAddress || e.verb != kVerbAccept || e.author != led_.Root()) {
      continue;
    }
    base::Result<Acceptance> a = ReadAcceptance(base::AsText(e.payload));
    if (a.ok() && a->leaf == leaf) {
      return *a;
    }
  }
  return std::nullopt;
}

}  // namespace velt::bond
