// A ledger: the in-memory graph of one ledger's events and the evaluation of
// authority over it.
//
// Every event added is parsed, held and evaluated from the events alone:
// accepted when its parents are accepted and its author was entitled to the
// act, rejected when it never can be, pending while a parent is missing or
// undecided. The same events give the same states in any order of adding.
//
// What the ledger keeps of an accepted event is what evaluation and the
// everyday queries need (its parents, address, verb, author, time and, for
// a grant, the grant); the whole event is read again when asked for (Body):
// from the bytes the ledger keeps, or, once it is given a reader, from
// wherever the reader finds them (the carrier).
// Not safe for use by several tasks at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Reads the frame stored under an identifier.
using Reader = std::function<base::Result<base::Bytes>(const frame::ID&)>;

// What the ledger keeps of a held event, as views into it: valid until the
// ledger next changes.
struct Summary {
  std::span<const frame::ID> parents;  // ascending
  std::string_view address;
  std::string_view verb;
  base::ByteView author;
  int64_t time = 0;  // the clock attestation, seconds since 1970; 0 when there is none
  State state = State::kPending;
};

// Why an event was rejected: one short clause each, from the evaluation.
enum class Reason : uint8_t {
  kNone = 0,
  kUnreadable,      // the bytes are not an event
  kOtherLedger,     // it names another ledger's genesis
  kSecondGenesis,   // a genesis that is not this ledger's
  kParentRejected,  // a parent was rejected
  kRootWithGrant,   // the root key acting under a grant
  kNoGrant,         // a key without a grant
  kGrantNotHeld,    // the grant named is not in its past
  kGrantRevoked,    // the grant named was revoked in its past
  kNotTheGrantee,   // the grant names another key
  kOutsideScope,    // the address is outside the grant's scope
  kVerbNotGranted,  // the verb is not among the grant's verbs
  kBadGrant,        // a grant whose payload does not decode
  kCannotDelegate,  // a grant beyond what its granter may pass on
  kBadRevoke,       // a revocation of nothing it can revoke
  kNotTheGranter,   // a revocation by a key that did not make the grant
};
// The clause, e.g. "outside the grant's scope".
std::string_view String(Reason r);

class Ledger {
 public:
  // A ledger holding only its genesis event, accepted.
  static base::Result<Ledger> New(base::ByteView genesis);

  Ledger(Ledger&&) noexcept;
  Ledger& operator=(Ledger&&) noexcept;
  ~Ledger();

  // Parses, holds and evaluates one event, and settles everything waiting on
  // it. A parse error comes back with the state rejected.
  struct Added {
    State state;
    base::Error err;
  };
  Added Add(base::ByteView bytes);
  // Add for an event already parsed (its signature verified, or made here).
  Added Adopt(event::Signed parsed);

  // From now on the whole events are read through `read` rather than kept:
  // the bytes kept so far are let go.
  void ReadFrom(Reader read);

  const frame::ID& Genesis() const { return genesis_; }
  const base::Bytes& Root() const { return root_; }
  // Held events: accepted and pending.
  size_t Len() const { return held_; }
  bool Has(const frame::ID& id) const;
  // What is kept of a held event, or nothing.
  std::optional<Summary> Find(const frame::ID& id) const;
  // The whole held event: its bytes kept here or read through the reader,
  // and parsed (the signature is not checked again).
  base::Result<event::Signed> Body(const frame::ID& id) const;
  // The decoded payload of an accepted grant, or null.
  const event::Grant* GrantOf(const frame::ID& id) const;
  // Pending for an identifier never added.
  State StateOf(const frame::ID& id) const;
  // Why a rejected event was rejected; kNone for any other.
  Reason WhyRejected(const frame::ID& id) const;
  Counts Tally() const { return counts_; }
  // Grants in the heads' causal past not revoked there; the current heads
  // when none are given. Ascending.
  std::vector<frame::ID> ActiveGrants(std::span<const frame::ID> heads = {}) const;

  // Accepted events none of whose children is accepted, ascending.
  const std::vector<frame::ID>& Heads() const;
  // Every accepted event once, after its parents; ties broken by the
  // smallest identifier. Kept between changes.
  const std::vector<frame::ID>& Order() const;
  // The number of events Order() lists, and what a listing needs of the one
  // at `position` in it (0 the genesis), read in place: an event still in
  // the image the ledger was taken up from is not decoded for it, nor the
  // order copied out of the image.
  struct Placed {
    frame::ID id;
    std::string_view address;  // valid until the ledger next changes
    int64_t time = 0;          // as Summary's
  };
  size_t OrderSize() const;
  Placed At(size_t position) const;
  // Bounds on the clock times of the order's events (those without one
  // left out), so that a walk by time may stop early without missing an
  // event whose clock disagrees with the order: the latest among the first
  // `n`, INT64_MIN when none has one; the earliest from `position` on,
  // INT64_MAX when none has one. Worked out when first asked for, kept
  // until the ledger changes.
  int64_t LatestBefore(size_t n) const;
  int64_t EarliestFrom(size_t position) const;
  // The accepted events with one of `verbs`, in the order Order() lists
  // them; the events of the image are told by the verbs noted when it was
  // taken up, and not decoded.
  std::vector<frame::ID> WithVerbs(std::span<const std::string_view> verbs) const;
  // The accepted events in the past of `ids` (themselves included), in the
  // order Order() lists them.
  std::vector<frame::ID> CausalPast(std::span<const frame::ID> ids) const;
  // Whether `id` is an accepted event in the past of `tips` (themselves
  // included); walks back only until it is found.
  bool Reaches(std::span<const frame::ID> tips, const frame::ID& id) const;
  // Every rejected and every pending event, ascending.
  std::vector<frame::ID> Refused() const;

  // Changes whenever an event is added or settles.
  uint64_t Generation() const { return generation_; }

  // Approximate bytes held, for memory reports.
  size_t Footprint() const;

 private:
  friend class Image;
  struct Node;
  struct Verdict;
  struct Taken;

  Ledger();
  Added hold(event::Signed signed_event);
  void settle(const frame::ID& id);
  Verdict evaluate(const frame::ID& id, const Node& node, Scratch& scratch) const;
  // Keeps what the ledger needs of an event just decided, and lets the rest go.
  void keep(Node& node, Verdict& v);
  // The node of an event, decoded from the image when first asked for.
  const Node* find(const frame::ID& id) const;
  Node& slot(const frame::ID& id);
  Node* fault(const frame::ID& id) const;
  // Decodes every event still in the image, with its place among its
  // parents' children, and lets the image go.
  void takeAll() const;
  Placed placed(const frame::ID& id) const;
  void clockBounds() const;
  uint32_t authorIndex(base::ByteView author);
  uint16_t verbIndex(std::string_view verb);
  void changed(const frame::ID* accepted);

  frame::ID genesis_;
  base::Bytes root_;
  mutable std::unordered_map<frame::ID, Node> nodes_;
  // What is left of the image the ledger was taken up from: its accepted
  // events not yet decoded (every held event's node is in nodes_ or here).
  mutable std::shared_ptr<const Taken> image_;
  size_t held_ = 0;
  Counts counts_;
  Interner pool_;
  std::vector<base::Bytes> authors_;
  std::vector<std::string> verbs_;
  Reader read_;                   // empty: the bytes of accepted events are kept
  std::vector<frame::ID> queue_;  // settle's work list, kept to reuse its room
  uint64_t generation_ = 0;
  std::vector<frame::ID> heads_;  // ascending, kept up to date
  // While the order is known: the events after the image's, which are the
  // first `order_base_` (listed by the image until Order() is asked for).
  mutable std::vector<frame::ID> order_;
  mutable size_t order_base_ = 0;
  mutable bool order_known_ = false;
  // Accepted events kept since the image was taken up, while it is here.
  mutable std::vector<frame::ID> since_image_;
  // LatestBefore and EarliestFrom for each place of the order, and the
  // generation they were worked out at.
  mutable std::vector<int64_t> latest_;
  mutable std::vector<int64_t> earliest_;
  mutable std::optional<uint64_t> bounds_for_;
};

}  // namespace velt::ledger
