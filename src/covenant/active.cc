// Live covenants at a point of the ledger, worked out from the events alone.
#include <algorithm>
#include <unordered_set>

#include "covenant/covenant.h"

namespace velt::covenant {

std::vector<Covenant> ActiveAt(const ledger::Ledger& led, std::span<const frame::ID> heads) {
  if (heads.empty()) {
    // Every accepted event is in the past of the current heads: at them,
    // the walk is the whole canonical order, of which only the shares and
    // unshares count.
    const std::string_view verbs[] = {kVerbShare, kVerbUnshare};
    return ActiveAlong(led, led.WithVerbs(verbs));
  }
  return ActiveAlong(led, led.CausalPast(heads));
}

std::vector<Covenant> ActiveAlong(const ledger::Ledger& led, std::span<const frame::ID> walk) {
  const base::Bytes& root = led.Root();
  std::vector<Covenant> made;
  std::unordered_set<frame::ID> withdrawn;
  for (const frame::ID& id : walk) {
    std::optional<ledger::Summary> seen = led.Find(id);
    if (!seen.has_value() || seen->address != kPeerAddress ||
        !std::equal(seen->author.begin(), seen->author.end(), root.begin(), root.end()) ||
        (seen->verb != kVerbShare && seen->verb != kVerbUnshare)) {
      continue;
    }
    base::Result<event::Signed> s = led.Body(id);
    if (!s.ok()) {
      continue;
    }
    const event::Event& e = s->event;
    if (e.verb == kVerbShare) {
      if (base::Result<Share> share = DecodeShare(e.payload); share.ok()) {
        made.push_back(Covenant{id, std::move(share->subject), std::move(share->scope),
                                std::move(share->seal_to), share->room});
      }
    } else if (e.verb == kVerbUnshare) {
      if (base::Result<Unshare> unshare = DecodeUnshare(e.payload); unshare.ok()) {
        withdrawn.insert(unshare->target);
      }
    }
  }
  // A withdrawal counts wherever it stands in the past: from there on, the
  // covenant is not live.
  std::erase_if(made, [&](const Covenant& c) { return withdrawn.contains(c.id); });
  return made;
}

const Covenant* DisclosesEvent(const std::vector<Covenant>& covenants, base::ByteView subject,
                               const frame::ID& event, std::string_view address) {
  for (const Covenant& c : covenants) {
    if (std::equal(c.subject.begin(), c.subject.end(), subject.begin(), subject.end()) &&
        c.Covers(event, address)) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace velt::covenant
