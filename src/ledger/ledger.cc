#include "ledger/ledger.h"

#include <algorithm>

#include "event/names.h"

namespace velt::ledger {

namespace {

bool sameBytes(base::ByteView a, base::ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

base::Result<Ledger> Ledger::New(base::ByteView genesis) {
  VELT_ASSIGN_OR_RETURN(event::Signed first, event::Parse(genesis));
  if (first.event.carrier.has_value() || first.event.verb != event::kVerbGenesis) {
    return kNotGenesis;
  }
  Ledger led;
  led.genesis_ = first.id;
  led.root_ = first.event.author;
  Added added = led.hold(std::move(first));
  if (added.err) {
    return added.err;
  }
  if (added.state != State::kAccepted) {
    return base::Error::New("ledger: genesis was not accepted");
  }
  return led;
}

Ledger::Added Ledger::Add(base::ByteView bytes) {
  base::Result<event::Signed> parsed = event::Parse(bytes);
  if (!parsed.ok()) {
    return {State::kRejected, parsed.error()};
  }
  return hold(std::move(parsed).value());
}

Ledger::Added Ledger::Adopt(event::Signed parsed) { return hold(std::move(parsed)); }

Ledger::Added Ledger::hold(event::Signed signed_event) {
  const frame::ID id = signed_event.id;
  Node& node = nodes_[id];
  if (node.recorded) {
    if (node.state == State::kRejected) {
      return {State::kRejected, base::Wrapf(kRefused, "{}: {}", id.Short())};
    }
    if (!sameBytes(node.event->raw, signed_event.raw)) {
      return {State::kRejected, base::Wrapf(kTwoByteStrings, "{}: {}", id.Short())};
    }
    return {node.state, {}};
  }
  node.recorded = true;
  node.state = State::kPending;
  for (const frame::ID& parent : signed_event.event.parents) {
    nodes_[parent].children.push_back(id);
  }
  // Looked up again: adding parents may have rehashed the map, which keeps
  // nodes in place but not iterators.
  nodes_.at(id).event.emplace(std::move(signed_event));
  ++held_;
  settle(id);
  return {nodes_.at(id).state, {}};
}

void Ledger::settle(const frame::ID& first) {
  // A first-in first-out list: the front moves along, the room is reused.
  std::vector<frame::ID>& queue = queue_;
  queue.clear();
  queue.push_back(first);
  Scratch scratch;
  for (size_t front = 0; front < queue.size(); ++front) {
    frame::ID id = queue[front];
    Node& node = nodes_.at(id);
    if (node.state != State::kPending || !node.event.has_value()) {
      continue;
    }
    Verdict v = evaluate(id, node, scratch);
    if (v.state == State::kPending) {
      continue;
    }
    node.state = v.state;
    if (v.state == State::kAccepted) {
      node.grants = pool_.canon(v.grants, scratch);
      node.revoked = pool_.canon(v.revoked, scratch);
      node.grant = std::move(v.granted);
    }
    queue.insert(queue.end(), node.children.begin(), node.children.end());
    if (v.state == State::kRejected) {
      node.event.reset();
      --held_;
    }
  }
}

Ledger::Verdict Ledger::evaluate(const frame::ID& id, const Node& node, Scratch& scratch) const {
  const auto rejected = [] { return Verdict(State::kRejected); };
  const event::Event& e = node.event->event;
  if (!e.carrier.has_value()) {
    return id == genesis_ ? Verdict(State::kAccepted) : rejected();
  }
  if (*e.carrier != genesis_) {
    return rejected();
  }

  const IdSet* grants = nullptr;
  const IdSet* revoked = nullptr;
  for (const frame::ID& parent : e.parents) {
    const Node* p = find(parent);
    if (p == nullptr || !p->recorded || p->state == State::kPending) {
      return Verdict(State::kPending);
    }
    if (p->state == State::kRejected) {
      return rejected();
    }
    grants = scratch.join(grants, p->grants);
    revoked = scratch.join(revoked, p->revoked);
  }

  // Who acts: the root key itself, or a key through an active grant.
  const event::Grant* acting = nullptr;
  if (e.author == root_) {
    if (e.authority.has_value()) {
      return rejected();
    }
  } else {
    if (!e.authority.has_value()) {
      return rejected();
    }
    const frame::ID& authority = *e.authority;
    if (!contains(grants, authority) || contains(revoked, authority)) {
      return rejected();
    }
    const Node* g = find(authority);
    if (g == nullptr || g->grant == nullptr) {
      return rejected();
    }
    acting = g->grant.get();
    if (acting->subject != e.author) {
      return rejected();
    }
    if (!event::IsReserved(e.verb) && !acting->Allows(e.address, e.verb)) {
      return rejected();
    }
  }

  // What is done.
  if (e.verb == event::kVerbGrant) {
    base::Result<event::Grant> granted = event::DecodeGrant(e.payload);
    if (!granted.ok()) {
      return rejected();
    }
    if (acting != nullptr &&
        !(acting->delegate && event::ScopeWithin(granted->scope, acting->scope) &&
          event::VerbsWithin(granted->verbs, acting->verbs))) {
      return rejected();
    }
    grants = scratch.add(grants, id);
    return Verdict(State::kAccepted, grants, revoked,
                   std::make_unique<event::Grant>(std::move(granted).value()));
  } else if (e.verb == event::kVerbRevoke) {
    base::Result<event::Revoke> revoke = event::DecodeRevoke(e.payload);
    if (!revoke.ok() || !contains(grants, revoke->target)) {
      return rejected();
    }
    if (e.author != root_) {
      const Node* target = find(revoke->target);
      if (target == nullptr || !target->event.has_value() ||
          target->event->event.author != e.author) {
        return rejected();
      }
    }
    revoked = scratch.add(revoked, revoke->target);
  }
  return Verdict(State::kAccepted, grants, revoked);
}

const Ledger::Node* Ledger::find(const frame::ID& id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

bool Ledger::Has(const frame::ID& id) const {
  const Node* n = find(id);
  return n != nullptr && n->event.has_value();
}

const event::Signed* Ledger::Get(const frame::ID& id) const {
  const Node* n = find(id);
  return n == nullptr || !n->event.has_value() ? nullptr : &*n->event;
}

State Ledger::StateOf(const frame::ID& id) const {
  const Node* n = find(id);
  return n == nullptr || !n->recorded ? State::kPending : n->state;
}

Counts Ledger::Tally() const {
  Counts c;
  for (const auto& [id, node] : nodes_) {
    if (!node.recorded) {
      continue;
    }
    switch (node.state) {
      case State::kAccepted:
        ++c.accepted;
        break;
      case State::kRejected:
        ++c.rejected;
        break;
      case State::kPending:
        ++c.pending;
        break;
    }
  }
  return c;
}

std::vector<frame::ID> Ledger::ActiveGrants(std::span<const frame::ID> heads) const {
  std::vector<frame::ID> current;
  if (heads.empty()) {
    current = Heads();
    heads = current;
  }
  Scratch scratch;
  const IdSet* grants = nullptr;
  const IdSet* revoked = nullptr;
  for (const frame::ID& head : heads) {
    const Node* n = find(head);
    if (n == nullptr || n->state != State::kAccepted) {
      continue;
    }
    grants = scratch.join(grants, n->grants);
    revoked = scratch.join(revoked, n->revoked);
  }
  std::vector<frame::ID> active;
  if (grants != nullptr) {
    for (const frame::ID& g : *grants) {
      if (!contains(revoked, g)) {
        active.push_back(g);
      }
    }
  }
  return active;
}

size_t Ledger::Footprint() const {
  size_t total = sizeof(Ledger) + pool_.Footprint();
  total += nodes_.bucket_count() * sizeof(void*);
  for (const auto& [id, node] : nodes_) {
    // The map's node: key, value and the link and cached hash.
    total += sizeof(frame::ID) + sizeof(Node) + 2 * sizeof(void*);
    total += node.children.capacity() * sizeof(frame::ID);
    if (node.event.has_value()) {
      const event::Signed& s = *node.event;
      const event::Event& e = s.event;
      total += s.raw.capacity() + e.author.capacity() + e.parents.capacity() * sizeof(frame::ID) +
               e.payload.capacity() + e.attest.capacity() * sizeof(event::Attestation);
      if (e.address.size() >= sizeof(std::string)) {
        total += e.address.capacity();
      }
      if (e.verb.size() >= sizeof(std::string)) {
        total += e.verb.capacity();
      }
      for (const event::Attestation& a : e.attest) {
        total += a.claim.capacity();
      }
    }
    if (node.grant != nullptr) {
      total += sizeof(event::Grant) + node.grant->subject.capacity();
    }
  }
  return total;
}

}  // namespace velt::ledger
