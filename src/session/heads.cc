// Naming the heads after an exchange: every head on a reference, moved in
// an order that never leaves an accepted event out of every reference's
// reach, so a process killed between two moves loses nothing.
#include <fmt/format.h>

#include <algorithm>

#include "session/live.h"
#include "session/numbered.h"

namespace velt::session {

namespace {

// Whether `id` stays reached when the reference `name` is set to `target`
// (or removed, without a target) and the others stay as they are.
bool reachedWithout(const ledger::Ledger& led, const load::Refs& refs, const std::string& name,
                    const std::optional<frame::ID>& target, const frame::ID& id) {
  std::vector<frame::ID> tips;
  if (target.has_value()) {
    tips.push_back(*target);
  }
  for (const auto& [other, head] : refs) {
    if (other != name) {
      tips.push_back(head);
    }
  }
  return led.Reaches(tips, id);
}

}  // namespace

base::Error Live::NameHeads(const std::string& prefix) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, Lock());
  std::vector<frame::ID> heads = led_.Heads();
  std::vector<std::pair<std::string, frame::ID>> pending;
  for (size_t i = 0; i < heads.size(); ++i) {
    pending.emplace_back(i == 0 ? prefix : fmt::format("{}-{}", prefix, i + 1), heads[i]);
  }
  // A move goes first when what its name held stays reached through its
  // new head or another reference.
  auto safe = [&](const std::pair<std::string, frame::ID>& pin) {
    auto old = refs_.find(pin.first);
    return old == refs_.end() || old->second == pin.second ||
           reachedWithout(led_, refs_, pin.first, pin.second, old->second);
  };
  size_t spare = heads.size();
  while (!pending.empty()) {
    auto next = std::find_if(pending.begin(), pending.end(), safe);
    if (next != pending.end()) {
      VELT_TRY(SetRef(next->first, next->second));
      pending.erase(next);
      continue;
    }
    // Every move left would drop something from reach (two names trading
    // heads, say): the head that reaches what the first move would drop is
    // held under a spare name first, and then that move can go.
    const frame::ID dropped = refs_.at(pending.front().first);
    auto holder = std::find_if(heads.begin(), heads.end(), [&](const frame::ID& head) {
      return led_.Reaches(std::span(&head, 1), dropped);
    });
    if (holder == heads.end()) {
      return base::Error::New("the heads could not be named without leaving events out of reach");
    }
    std::string name;
    do {
      name = fmt::format("{}-{}", prefix, ++spare);
    } while (refs_.contains(name));
    VELT_TRY(SetRef(name, *holder));
  }
  // Numbered names past the heads (spares, and names left from a time of
  // more heads) go when the others still reach what they name.
  std::vector<std::string> extra;
  for (const auto& [name, id] : refs_) {
    if (NumberOf(name, prefix) > heads.size()) {
      extra.push_back(name);
    }
  }
  for (const std::string& name : extra) {
    if (reachedWithout(led_, refs_, name, std::nullopt, refs_.at(name))) {
      if (base::Error err = car_.refs().Drop(name)) {
        reload();
        return err;
      }
      refs_.erase(name);
    }
  }
  return {};
}

}  // namespace velt::session
