// Heads, the deterministic topological order and causal pasts, over the
// accepted events only.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_set>

#include "ledger/ledger.h"
#include "ledger/node.h"
#include "ledger/taken.h"

namespace velt::ledger {

// The reference is to the ledger's own list, so a caller who needs the heads as they stood must
// copy them before the ledger changes.
const std::vector<frame::ID>& Ledger::Heads() const { return heads_; }

// When the order is unknown it is rebuilt by repeatedly taking the smallest event whose parents
// are all placed. Say G has children 3 and 7, and 3 has child 5: G frees 3 and 7, 3 comes out and
// frees 5, and 5 then comes out before 7, giving G, 3, 5, 7. The result depends only on the
// accepted events, not on the order they were added or hashed in.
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
    // Children include pending and rejected events too. Those have no entry in `waiting`, so they
    // are passed over here.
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

// Adds the two parts' lengths instead of calling Order() on a known order, which would join them
// into one list.
size_t Ledger::OrderSize() const {
  if (!order_known_) {
    Order();
  }
  return order_base_ + order_.size();
}

// The identifier must be in `nodes_` or in the image, since neither the image pointer nor the
// index found is checked before use.
Ledger::Placed Ledger::placed(const frame::ID& id) const {
  if (auto it = nodes_.find(id); it != nodes_.end()) {
    return Placed{id, it->second.address, it->second.time};
  }
  // Not decoded yet, so in the image.
  return image_->Peek(*image_->IndexOf(id));
}

Ledger::Placed Ledger::At(size_t position) const {
  if (!order_known_) {
    Order();
  }
  // Positions count over the whole order, while `order_` starts at place `order_base_`. With a
  // base of 100, place 103 is `order_[3]`; a place past the end makes `at` throw.
  if (position < order_base_) {
    return image_->Peek(image_->OrderAt(static_cast<uint32_t>(position)));
  }
  return placed(order_.at(position - order_base_));
}

// Fills running bounds once per generation. A time of 0 counts as no time and carries the
// neighbouring bound on. Times 5, 0, 3 give `latest_` as INT64_MIN, 5, 5, 5 and `earliest_` as 3,
// 3, 3, INT64_MAX.
void Ledger::clockBounds() const {
  if (bounds_for_ == generation_) {
    return;
  }
  // Must come before the image is looked at, because working out an unknown order can let the
  // image go.
  const size_t n = OrderSize();
  // Each place's time; the image's events read in the records' order.
  std::vector<int64_t> times(n);
  size_t from = 0;
  if (image_ != nullptr) {
    for (uint32_t i = 0; i < image_->count; ++i) {
      times[image_->positions[i]] = image_->Peek(i).time;
    }
    from = image_->count;
  }
  for (size_t k = from; k < n; ++k) {
    times[k] = At(k).time;
  }
  latest_.assign(n + 1, INT64_MIN);
  earliest_.assign(n + 1, INT64_MAX);
  for (size_t k = 0; k < n; ++k) {
    latest_[k + 1] = times[k] != 0 ? std::max(latest_[k], times[k]) : latest_[k];
  }
  for (size_t k = n; k > 0; --k) {
    earliest_[k - 1] = times[k - 1] != 0 ? std::min(earliest_[k], times[k - 1]) : earliest_[k];
  }
  bounds_for_ = generation_;
}

// Covers the first `n` places, excluding place `n` itself. Zero gives INT64_MIN, and an `n` beyond
// the order is taken as the whole of it.
int64_t Ledger::LatestBefore(size_t n) const {
  clockBounds();
  return latest_[std::min(n, latest_.size() - 1)];
}

// Includes the event at `position`; at or past the end the answer is INT64_MAX.
int64_t Ledger::EarliestFrom(size_t position) const {
  clockBounds();
  return earliest_[std::min(position, earliest_.size() - 1)];
}

std::vector<frame::ID> Ledger::WithVerbs(std::span<const std::string_view> verbs) const {
  // Known first: working the order out anew takes up the whole image.
  OrderSize();
  std::vector<bool> wanted(verbs_.size());
  bool any = false;
  for (size_t v = 0; v < verbs_.size(); ++v) {
    // Verbs the ledger has never seen match nothing here, so asking only for those returns an
    // empty list.
    wanted[v] = std::find(verbs.begin(), verbs.end(), verbs_[v]) != verbs.end();
    any = any || wanted[v];
  }
  if (!any) {
    return {};
  }
  std::vector<std::pair<uint32_t, frame::ID>> found;  // with their places
  auto take = [&](const frame::ID& id, const Node& node) {
    if (node.recorded && node.state == State::kAccepted && wanted[node.verb]) {
      found.emplace_back(node.position, id);
    }
  };
  if (image_ != nullptr) {
    for (uint32_t i = 0; i < image_->count; ++i) {
      if (wanted[image_->verbs[i]]) {
        found.emplace_back(image_->positions[i], image_->IdAt(i));
      }
    }
    // `nodes_` can also hold image events decoded on demand, which the loop above has already
    // found, so only the later ones are walked.
    for (const frame::ID& id : since_image_) {
      take(id, nodes_.at(id));
    }
  } else {
    for (const auto& [id, node] : nodes_) {
      take(id, node);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<frame::ID> out;
  out.reserve(found.size());
  for (const auto& [position, id] : found) {
    out.push_back(id);
  }
  return out;
}

// The result includes the given events themselves. Those not accepted are skipped, and repeats
// count once.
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
      // Marking an event when it is pushed, not when it is popped, keeps one with several children
      // from entering the stack twice.
      if (seen.insert(parent).second) {
        stack.push_back(parent);
      }
    }
  }
  // In the order's sequence: the past alone is sorted, never the whole
  // ledger.
  if (!order_known_) {
    // The sort below reads each node's position, which is only meaningful while the order is
    // known.
    Order();
  }
  std::sort(past.begin(), past.end(), [this](const frame::ID& a, const frame::ID& b) {
    return find(a)->position < find(b)->position;
  });
  return past;
}

// A tip reaches itself. Parents need no state check, because an accepted event has only accepted
// parents.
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
