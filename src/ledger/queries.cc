// Heads, the deterministic topological order and causal pasts, over the
// accepted events only.
#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_set>

#include "ledger/ledger.h"
#include "ledger/node.h"
#include "ledger/taken.h"

namespace velt::ledger {

const std::vector<frame::ID>& Ledger::Heads() const { return heads_; }

const std::vector<frame::ID>& Ledger::Order() const {
  if (order_known_) {
    if (order_base_ > 0) {
      // The image's order first, then what came after it. The image is
      // still here: only working the order out anew lets it go.
      std::vector<frame::ID> whole;
      whole.reserve(order_base_ + order_.size());
      for (uint32_t k = 0; k < order_base_; ++k) {
        whole.push_back(image_->IdAt(image_->OrderAt(k)));
      }
      whole.insert(whole.end(), order_.begin(), order_.end());
      order_ = std::move(whole);
      order_base_ = 0;
    }
    return order_;
  }
  takeAll();
  // Waiting parents of every accepted event.
  std::unordered_map<frame::ID, uint32_t> waiting;
  waiting.reserve(counts_.accepted);
  // A min-heap: the smallest ready identifier comes out first.
  std::priority_queue<frame::ID, std::vector<frame::ID>, std::greater<>> ready;
  for (const auto& [id, node] : nodes_) {
    if (node.state != State::kAccepted || !node.recorded) {
      continue;
    }
    // Every parent of an accepted event is accepted.
    uint32_t count = static_cast<uint32_t>(node.parents.size());
    if (count == 0) {
      ready.push(id);
    } else {
      waiting.emplace(id, count);
    }
  }
  order_.clear();
  order_base_ = 0;
  order_.reserve(counts_.accepted);
  while (!ready.empty()) {
    frame::ID id = ready.top();
    ready.pop();
    const Node& node = *find(id);
    node.position = static_cast<uint32_t>(order_.size());
    order_.push_back(id);
    for (const frame::ID& child : node.children) {
      auto it = waiting.find(child);
      if (it != waiting.end() && --it->second == 0) {
        ready.push(child);
      }
    }
  }
  order_known_ = true;
  return order_;
}

std::vector<frame::ID> Ledger::CausalPast(std::span<const frame::ID> ids) const {
  std::unordered_set<frame::ID> seen;
  std::vector<frame::ID> stack;
  for (const frame::ID& id : ids) {
    if (StateOf(id) == State::kAccepted && seen.insert(id).second) {
      stack.push_back(id);
    }
  }
  std::vector<frame::ID> past;
  while (!stack.empty()) {
    frame::ID id = stack.back();
    stack.pop_back();
    past.push_back(id);
    for (const frame::ID& parent : find(id)->parents) {
      if (seen.insert(parent).second) {
        stack.push_back(parent);
      }
    }
  }
  // In the order's sequence: the past alone is sorted, never the whole
  // ledger.
  if (!order_known_) {
    Order();
  }
  std::sort(past.begin(), past.end(), [this](const frame::ID& a, const frame::ID& b) {
    return find(a)->position < find(b)->position;
  });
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
    for (const frame::ID& parent : find(at)->parents) {
      if (seen.insert(parent).second) {
        stack.push_back(parent);
      }
    }
  }
  return false;
}

}  // namespace velt::ledger
