/*
 * Builds sorted identifier sets without changing existing ones, and pools them so that equal sets
 * share one pointer. While an event is evaluated, new sets belong to a scratch; the pool then
 * looks a set up by its raw bytes and takes it over if it is new. Sets left in the scratch die
 * with it.
 */
#include "ledger/set.h"

#include <algorithm>

namespace velt::ledger {

namespace {

std::string_view bytesOf(const IdSet& set) {
  // Members must lie end to end for equal bytes to mean equal sets.
  static_assert(sizeof(frame::ID) == frame::kIDSize);
  return {reinterpret_cast<const char*>(set.data()), set.size() * sizeof(frame::ID)};
}

}  // namespace

bool contains(const IdSet* set, const frame::ID& id) {
  return set != nullptr && std::binary_search(set->begin(), set->end(), id);
}

const IdSet* Scratch::keep(IdSet set) {
  made_.push_back(std::make_unique<IdSet>(std::move(set)));
  return made_.back().get();
}

const IdSet* Scratch::add(const IdSet* set, const frame::ID& id) {
  if (set == nullptr) {
    return keep(IdSet{id});
  }
  auto at = std::lower_bound(set->begin(), set->end(), id);
  if (at != set->end() && *at == id) {
    return set;
  }
  IdSet out;
  out.reserve(set->size() + 1);
  out.insert(out.end(), set->begin(), at);
  out.push_back(id);
  out.insert(out.end(), at, set->end());
  return keep(std::move(out));
}

const IdSet* Scratch::join(const IdSet* a, const IdSet* b) {
  if (a == nullptr || a->empty() || a == b) {
    return b;
  }
  if (b == nullptr || b->empty()) {
    return a;
  }
  IdSet out;
  out.reserve(a->size() + b->size());
  std::set_union(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(out));
  return keep(std::move(out));
}

// Moving the owner out leaves a null entry behind; the set's address does not change.
std::unique_ptr<IdSet> Scratch::release(const IdSet* set) {
  for (auto& made : made_) {
    if (made.get() == set) {
      return std::move(made);
    }
  }
  return nullptr;
}

const IdSet* Interner::canon(const IdSet* set, Scratch& scratch) {
  if (set == nullptr || set->empty()) {
    return nullptr;
  }
  if (auto it = sets_.find(bytesOf(*set)); it != sets_.end()) {
    return it->second.get();
  }
  std::unique_ptr<IdSet> owned = scratch.release(set);
  // A set the scratch does not own is copied, as its owner keeps it.
  if (owned == nullptr) {
    owned = std::make_unique<IdSet>(*set);
  }
  const IdSet* stored = owned.get();
  // The key views the stored set's own buffer, so a pooled set must never be modified.
  sets_.emplace(bytesOf(*stored), std::move(owned));
  return stored;
}

const IdSet* Interner::take(IdSet set) {
  if (set.empty()) {
    return nullptr;
  }
  if (auto it = sets_.find(bytesOf(set)); it != sets_.end()) {
    return it->second.get();
  }
  auto owned = std::make_unique<IdSet>(std::move(set));
  const IdSet* stored = owned.get();
  sets_.emplace(bytesOf(*stored), std::move(owned));
  return stored;
}

size_t Interner::Footprint() const {
  size_t total = 0;
  for (const auto& [key, set] : sets_) {
    total += sizeof(IdSet) + set->capacity() * sizeof(frame::ID) + sizeof(void*) * 4;
  }
  return total;
}

}  // namespace velt::ledger
