// A ledger: the in-memory graph of one ledger's events and the evaluation of
// authority over it.
//
// Every event added is parsed, held and evaluated from the events alone:
// accepted when its parents are accepted and its author was entitled to the
// act, rejected when it never can be, pending while a parent is missing or
// undecided. The same events give the same states in any order of adding.
// Not safe for use by several tasks at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "event/event.h"
#include "event/grant.h"
#include "frame/id.h"
#include "ledger/set.h"
#include "ledger/state.h"

namespace velt::ledger {

inline const base::Error kNotGenesis = base::Error::Kind("ledger: not a genesis event");
inline const base::Error kRefused =
    base::Error::Kind("ledger: that name was refused; it never was");
inline const base::Error kTwoByteStrings =
    base::Error::Kind("ledger: two different byte strings under one name");

struct Counts {
  size_t accepted = 0;
  size_t rejected = 0;
  size_t pending = 0;
};

class Ledger {
 public:
  // A ledger holding only its genesis event, accepted.
  static base::Result<Ledger> New(base::ByteView genesis);

  // Parses, holds and evaluates one event, and settles everything waiting on
  // it. A parse error comes back with the state rejected.
  struct Added {
    State state;
    base::Error err;
  };
  Added Add(base::ByteView bytes);
  // Add for an event already parsed, for a loader that checks signatures
  // itself and throws the ledger away unless every one verifies.
  Added Adopt(event::Signed parsed);

  const frame::ID& Genesis() const { return genesis_; }
  const base::Bytes& Root() const { return root_; }
  // Held events: accepted and pending.
  size_t Len() const { return held_; }
  bool Has(const frame::ID& id) const;
  // The held event, or null.
  const event::Signed* Get(const frame::ID& id) const;
  // Pending for an identifier never added.
  State StateOf(const frame::ID& id) const;
  Counts Tally() const;
  // Grants in the heads' causal past not revoked there; the current heads
  // when none are given. Ascending.
  std::vector<frame::ID> ActiveGrants(std::span<const frame::ID> heads = {}) const;

  // Accepted events none of whose children is accepted, ascending.
  std::vector<frame::ID> Heads() const;
  // Every accepted event once, after its parents; ties broken by the
  // smallest identifier.
  std::vector<frame::ID> Order() const;
  // The accepted events in the past of `ids` (themselves included), in the
  // order Order() lists them.
  std::vector<frame::ID> CausalPast(std::span<const frame::ID> ids) const;

  // Whether `id` is an accepted event in the past of `tips` (themselves
  // included); walks back only until it is found.
  bool Reaches(std::span<const frame::ID> tips, const frame::ID& id) const;

  // Approximate bytes held, for memory reports.
  size_t Footprint() const;

 private:
  struct Node {
    std::optional<event::Signed> event;   // held while pending or accepted
    std::unique_ptr<event::Grant> grant;  // decoded payload of an accepted grant
    std::vector<frame::ID> children;      // events naming this one as a parent
    const IdSet* grants = nullptr;        // accepted events only
    const IdSet* revoked = nullptr;
    State state = State::kPending;
    bool recorded = false;  // added at least once (else only named as a parent)
  };
  struct Verdict {
    Verdict(State s, const IdSet* g = nullptr, const IdSet* r = nullptr,
            std::unique_ptr<event::Grant> decoded = nullptr)
        : state(s), grants(g), revoked(r), granted(std::move(decoded)) {}
    State state;
    const IdSet* grants;
    const IdSet* revoked;
    std::unique_ptr<event::Grant> granted;  // an accepted grant's decoded payload
  };

  Ledger() = default;
  Added hold(event::Signed signed_event);
  void settle(const frame::ID& id);
  Verdict evaluate(const frame::ID& id, const Node& node, Scratch& scratch) const;
  const Node* find(const frame::ID& id) const;

  frame::ID genesis_;
  base::Bytes root_;
  std::unordered_map<frame::ID, Node> nodes_;
  size_t held_ = 0;
  Interner pool_;
  std::vector<frame::ID> queue_;  // settle's work list, kept to reuse its room
};

}  // namespace velt::ledger
