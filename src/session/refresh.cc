#include "session/refresh.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "ledger/load.h"

namespace velt::session {

namespace {

// The events the references reach beyond what the ledger knows, children
// before parents, or nothing when reading back cannot be trusted to give a
// fresh load's ledger.
std::optional<std::vector<event::Signed>> readBack(carrier::Carrier& car,
                                                   const ledger::Ledger& led, const Refs& before,
                                                   const Refs& now, size_t limit) {
  // Held or already refused: a reference may name a rejected event, which
  // the ledger knows but does not hold.
  auto known = [&led](const frame::ID& id) {
    return led.Has(id) || led.StateOf(id) == ledger::State::kRejected;
  };
  std::unordered_set<frame::ID> targets;
  std::vector<frame::ID> stack;
  for (const auto& [name, id] : now) {
    targets.insert(id);
    if (!known(id)) {
      stack.push_back(id);
    }
  }
  std::vector<event::Signed> found;
  std::unordered_set<frame::ID> seen;
  std::unordered_set<frame::ID> reached;  // known events the new ones stand on
  while (!stack.empty()) {
    frame::ID id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) {
      continue;
    }
    if (found.size() >= limit) {
      return std::nullopt;
    }
    base::Result<base::Bytes> bytes = car.Get(id);
    if (!bytes.ok()) {
      return std::nullopt;
    }
    base::Result<event::Signed> parsed = event::Parse(*bytes);
    if (!parsed.ok() || parsed->id != id) {
      return std::nullopt;
    }
    for (const frame::ID& parent : parsed->event.parents) {
      if (known(parent)) {
        reached.insert(parent);
      } else {
        stack.push_back(parent);
      }
    }
    found.push_back(std::move(parsed).value());
  }
  // Every event held must still be reachable from the references, as it
  // would be in a fresh load: each old target is a target still or stands
  // under a new event.
  for (const auto& [name, id] : before) {
    if (!targets.contains(id) && !reached.contains(id)) {
      return std::nullopt;
    }
  }
  return found;
}

}  // namespace

base::Result<ledger::Ledger> LoadAt(carrier::Carrier& car, const Refs& refs) {
  base::Result<base::Bytes> genesis = car.Get(car.Anchor());
  if (!genesis.ok()) {
    return base::Wrapf(genesis.error(), "genesis unreadable: {}");
  }
  std::vector<frame::ID> heads;
  for (const auto& [name, id] : refs) {
    heads.push_back(id);
  }
  std::sort(heads.begin(), heads.end());
  ledger::Reader read = [&car](const frame::ID& id) { return car.Get(id); };
  return ledger::Load(*genesis, read, heads);
}

base::Result<CaughtUp> CatchUp(carrier::Carrier& car, ledger::Ledger& led, const Refs& before,
                               const Refs& now, bool reload, size_t limit) {
  if (before == now) {
    return CaughtUp{};
  }
  if (!reload) {
    std::optional<std::vector<event::Signed>> found = readBack(car, led, before, now, limit);
    if (found.has_value()) {
      size_t count = found->size();
      bool adopted = true;
      for (auto it = found->rbegin(); it != found->rend() && adopted; ++it) {
        adopted = !led.Adopt(std::move(*it)).err;
      }
      if (adopted) {
        return CaughtUp{count, false};
      }
    }
  }
  VELT_ASSIGN_OR_RETURN(ledger::Ledger fresh, LoadAt(car, now));
  led = std::move(fresh);
  return CaughtUp{0, true};
}

}  // namespace velt::session
