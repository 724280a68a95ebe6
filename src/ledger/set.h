// Identifier sets and the pool that shares them.
//
// A set is a sorted list of identifiers without repeats. Stored sets are never
// changed: adding or joining makes a new list, so one list can be shared by
// every event whose set has the same members. A set is handled by pointer;
// null is the empty set.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/id.h"

namespace velt::ledger {

using IdSet = std::vector<frame::ID>;

bool contains(const IdSet* set, const frame::ID& id);

// Sets made while one event is evaluated, before the pool takes them.
class Scratch {
 public:
  // `set` itself when `id` is already a member, else a new set with it.
  const IdSet* add(const IdSet* set, const frame::ID& id);
  // Either set itself when the other is empty (or the same), else the merge.
  const IdSet* join(const IdSet* a, const IdSet* b);
  // Hands a scratch set over, or null if it is not one of this scratch's.
  std::unique_ptr<IdSet> release(const IdSet* set);

 private:
  const IdSet* keep(IdSet set);
  std::vector<std::unique_ptr<IdSet>> made_;
};

// The pool: equal sets are held once.
class Interner {
 public:
  // Null for an empty set; else the pooled set with the same members,
  // taking it from `scratch` when it is new.
  const IdSet* canon(const IdSet* set, Scratch& scratch);
  // The pooled set with the members of `set` (ascending, without repeats),
  // taking it when it is new; null for an empty set.
  const IdSet* take(IdSet set);
  // Bytes held by pooled sets, for memory reports.
  size_t Footprint() const;

 private:
  std::unordered_map<std::string_view, std::unique_ptr<IdSet>> sets_;
};

}  // namespace velt::ledger
