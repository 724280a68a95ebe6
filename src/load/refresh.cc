#include "load/refresh.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace velt::load {

std::optional<size_t> ReadBack(carrier::Carrier& car, ledger::Ledger& led, const Refs& now,
                               size_t limit) {
  // Decided: a reference may name a rejected event, which the ledger knows
  // but does not hold. A pending event is read again for its parents: a
  // listing is no snapshot, and may have found a child stored after the
  // folder of its parent was read.
  auto known = [&led](const frame::ID& id) {
    ledger::State state = led.StateOf(id);
    return (state == ledger::State::kAccepted && led.Has(id)) || state == ledger::State::kRejected;
  };
  std::vector<frame::ID> stack;
  for (const auto& [name, id] : now) {
    if (!known(id)) {
      stack.push_back(id);
    }
  }
  std::vector<event::Signed> found;
  std::unordered_set<frame::ID> seen;
  while (!stack.empty()) {
    frame::ID id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) {
      continue;
    }
    if (found.size() >= limit) {
      return std::nullopt;
    }
    base::Result<base::Bytes> bytes = car.objects().Get(id);
    if (!bytes.ok()) {
      if (base::Is(bytes.error(), carrier::kNotFound)) {
        continue;  // not here yet: a later open finds it
      }
      return std::nullopt;
    }
    base::Result<event::Signed> parsed = event::Parse(*bytes);
    if (!parsed.ok() || parsed->id != id ||
        (parsed->event.carrier.has_value() && *parsed->event.carrier != led.Genesis())) {
      return std::nullopt;
    }
    for (const frame::ID& parent : parsed->event.parents) {
      if (!known(parent)) {
        stack.push_back(parent);
      }
    }
    found.push_back(std::move(parsed).value());
  }
  size_t count = found.size();
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    led.Adopt(std::move(*it));
  }
  return count;
}

}  // namespace velt::load
