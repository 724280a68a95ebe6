// Heads, the deterministic topological order and causal pasts, over the
// accepted events only.
#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "ledger/ledger.h"

namespace velt::ledger {

std::vector<frame::ID> Ledger::Heads() const {
  std::vector<frame::ID> heads;
  for (const auto& [id, node] : nodes_) {
    if (node.state != State::kAccepted || !node.recorded) {
      continue;
    }
    bool has_accepted_child =
        std::any_of(node.children.begin(), node.children.end(),
                    [&](const frame::ID& child) { return StateOf(child) == State::kAccepted; });
    if (!has_accepted_child) {
      heads.push_back(id);
    }
  }
  std::sort(heads.begin(), heads.end());
  return heads;
}

std::vector<frame::ID> Ledger::Order() const {
  // Waiting parents of every accepted event.
  std::unordered_map<frame::ID, uint32_t> waiting;
  waiting.reserve(held_);
  // A min-heap: the smallest ready identifier comes out first.
  std::priority_queue<frame::ID, std::vector<frame::ID>, std::greater<>> ready;
  for (const auto& [id, node] : nodes_) {
    if (node.state != State::kAccepted || !node.recorded) {
      continue;
    }
    uint32_t count = 0;
    for (const frame::ID& parent : node.event->event.parents) {
      count += StateOf(parent) == State::kAccepted ? 1 : 0;
    }
    if (count == 0) {
      ready.push(id);
    } else {
      waiting.emplace(id, count);
    }
  }
  std::vector<frame::ID> order;
  order.reserve(held_);
  while (!ready.empty()) {
    frame::ID id = ready.top();
    ready.pop();
    order.push_back(id);
    for (const frame::ID& child : find(id)->children) {
      auto it = waiting.find(child);
      if (it != waiting.end() && --it->second == 0) {
        ready.push(child);
      }
    }
  }
  return order;
}

std::vector<frame::ID> Ledger::CausalPast(std::span<const frame::ID> ids) const {
  std::unordered_set<frame::ID> seen;
  std::vector<frame::ID> stack;
  for (const frame::ID& id : ids) {
    if (StateOf(id) == State::kAccepted && seen.insert(id).second) {
      stack.push_back(id);
    }
  }
  while (!stack.empty()) {
    frame::ID id = stack.back();
    stack.pop_back();
    for (const frame::ID& parent : find(id)->event->event.parents) {
      if (StateOf(parent) == State::kAccepted && seen.insert(parent).second) {
        stack.push_back(parent);
      }
    }
  }
  std::vector<frame::ID> past;
  if (seen.empty()) {
    return past;
  }
  past.reserve(seen.size());
  for (const frame::ID& id : Order()) {
    if (seen.contains(id)) {
      past.push_back(id);
    }
  }
  return past;
}

bool Ledger::Reaches(std::span<const frame::ID> tips, const frame::ID& id) const {
  if (StateOf(id) != State::kAccepted) {
    return false;
  }
  std::unordered_set<frame::ID> seen;
  std::vector<frame::ID> stack;
  for (const frame::ID& tip : tips) {
    if (StateOf(tip) == State::kAccepted && seen.insert(tip).second) {
      stack.push_back(tip);
    }
  }
  while (!stack.empty()) {
    frame::ID at = stack.back();
    stack.pop_back();
    if (at == id) {
      return true;
    }
    for (const frame::ID& parent : find(at)->event->event.parents) {
      if (StateOf(parent) == State::kAccepted && seen.insert(parent).second) {
        stack.push_back(parent);
      }
    }
  }
  return false;
}

}  // namespace velt::ledger
