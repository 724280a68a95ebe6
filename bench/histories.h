// Signed histories of 100,000 events for the benchmarks: a long chain, and
// a branching history with merges and grantees.
#pragma once

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "event/event.h"
#include "ledger/ledger_test_util.h"
#include "oracle/oracle.h"

namespace velt::bench {

using ledger::testing::Key;
using ledger::testing::NewKey;

constexpr int kEvents = 100000;

struct History {
  event::Signed genesis;
  std::vector<event::Signed> events;  // in an order where parents come first
  std::vector<frame::ID> heads;
};

// A note like the ones commands write: a short text and the two default
// attestations.
inline event::Signed Note(const event::Signed& genesis, std::vector<frame::ID> parents,
                          const Key& by, std::optional<frame::ID> authority,
                          const std::string& address) {
  event::Event e;
  e.carrier = genesis.id;
  e.parents = std::move(parents);
  e.authority = authority;
  e.address = address;
  e.verb = "note";
  e.payload = base::ToBytes("the kettle was descaled and the filter changed");
  e.attest = oracle::Observe(oracle::Default()).attest;
  return ledger::testing::Sign(std::move(e), by);
}

inline History Chain(const Key& root) {
  History h{ledger::testing::Genesis(root), {}, {}};
  frame::ID parent = h.genesis.id;
  h.events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    h.events.push_back(Note(h.genesis, {parent}, root, std::nullopt, "home/kitchen"));
    parent = h.events.back().id;
  }
  h.heads = {parent};
  return h;
}

// Up to eight branches written in turn and merged now and then. Three keys
// are granted "home" at the start, so every branch has their grants in its
// past, and they write on every branch alongside the root.
inline History Branching(const Key& root) {
  std::mt19937 rng(7);
  History h{ledger::testing::Genesis(root), {}, {}};
  std::vector<Key> keys = {NewKey(), NewKey(), NewKey()};
  std::vector<frame::ID> grants;
  auto act = [&](std::vector<frame::ID> parents) {
    return ledger::testing::Act{&h.genesis, std::move(parents), std::nullopt};
  };
  h.events.reserve(kEvents);
  frame::ID parent = h.genesis.id;
  for (const Key& k : keys) {
    h.events.push_back(ledger::testing::GrantTo(act({parent}), root, k, "home", {"note"}));
    parent = h.events.back().id;
    grants.push_back(parent);
  }
  std::vector<frame::ID> tips = {parent};
  while (static_cast<int>(h.events.size()) < kEvents) {
    size_t t = rng() % tips.size();
    unsigned roll = rng() % 100;
    event::Signed s;
    if (roll < 2 && tips.size() > 1) {
      size_t u = (t + 1) % tips.size();
      s = ledger::testing::MergeOf(act({tips[t], tips[u]}), root);
      tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::max(t, u)));
      tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::min(t, u)));
      tips.push_back(s.id);
    } else if (roll < 4 && tips.size() < 8) {
      s = Note(h.genesis, {tips[t]}, root, std::nullopt, "home");
      tips.push_back(s.id);
    } else {
      size_t k = rng() % (keys.size() + 1);
      bool by_key = k < keys.size();
      s = Note(h.genesis, {tips[t]}, by_key ? keys[k] : root,
               by_key ? std::optional(grants[k]) : std::nullopt, "home/kitchen");
      tips[t] = s.id;
    }
    h.events.push_back(std::move(s));
  }
  h.heads = tips;
  std::sort(h.heads.begin(), h.heads.end());
  return h;
}

}  // namespace velt::bench
