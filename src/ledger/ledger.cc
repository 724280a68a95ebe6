/*
 * Keeps a graph of events keyed by identifier and decides each from its parents' states and from
 * the grant and revocation sets they pass down. An added event goes through hold, which stores it
 * and links it under its parents, then settle, which evaluates it and, after each decision, the
 * children waiting on it. On acceptance, keep cuts the event down to a few fields and changed
 * updates the heads and the order. Lookups go through find or slot, which decode a node from the
 * image on first use, so const queries may also grow nodes_. Nodes stay in place when the map
 * grows, but iterators do not.
 */
#include "ledger/ledger.h"

#include <algorithm>

#include "event/attest.h"
#include "event/names.h"
#include "ledger/node.h"
#include "ledger/taken.h"

namespace velt::ledger {

namespace {

// The sizes are compared first because std::equal reads as many bytes from b as a has.
bool sameBytes(base::ByteView a, base::ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::string_view String(Reason r) {
  switch (r) {
    case Reason::kNone:
      return "";
    case Reason::kUnreadable:
      return "the bytes are not an event";
    case Reason::kOtherLedger:
      return "it belongs to another ledger";
    case Reason::kSecondGenesis:
      return "a second genesis";
    case Reason::kParentRejected:
      return "a parent was rejected";
    case Reason::kRootWithGrant:
      return "the root key acts under no grant";
    case Reason::kNoGrant:
      return "key without a grant";
    case Reason::kGrantNotHeld:
      return "the grant it names is not in its past";
    case Reason::kGrantRevoked:
      return "grant revoked";
    case Reason::kNotTheGrantee:
      return "the grant is another key's";
    case Reason::kOutsideScope:
      return "outside the grant's scope";
    case Reason::kVerbNotGranted:
      return "verb not granted";
    case Reason::kBadGrant:
      return "a grant that does not decode";
    case Reason::kCannotDelegate:
      return "a grant beyond what its granter may pass on";
    case Reason::kBadRevoke:
      return "a revocation of no grant in its past";
    case Reason::kNotTheGranter:
      return "a revocation by a key that did not make the grant";
  }
  // The switch has no default; only a value outside the enumerators gets here.
  return "";
}

// What evaluate concludes about one event. A pending or rejected verdict leaves both sets null;
// settle passes the sets of an accepted one through pool_.canon before keep stores them in the
// node.
struct Ledger::Verdict {
  Verdict(State s, Reason why = Reason::kNone) : state(s), reason(why) {}
  Verdict(State s, const IdSet* g, const IdSet* r, std::unique_ptr<event::Grant> decoded = nullptr)
      : state(s), grants(g), revoked(r), granted(std::move(decoded)) {}
  State state;
  Reason reason = Reason::kNone;
  const IdSet* grants = nullptr;
  const IdSet* revoked = nullptr;
  std::unique_ptr<event::Grant> granted;  // an accepted grant's decoded payload
};

// Defaulted here because the header only declares Node, and a map of nodes cannot be destroyed or
// moved without its full type.
Ledger::Ledger() = default;
Ledger::Ledger(Ledger&&) noexcept = default;
Ledger& Ledger::operator=(Ledger&&) noexcept = default;
Ledger::~Ledger() = default;

base::Result<Ledger> Ledger::New(base::ByteView genesis) {
  VELT_ASSIGN_OR_RETURN(event::Signed first, event::Parse(genesis));
  if (first.event.carrier.has_value() || first.event.verb != event::kVerbGenesis) {
    return kNotGenesis;
  }
  // Both fields must be set before hold: evaluate accepts an event without a carrier only when its
  // id equals genesis_, and hold takes the event, author included.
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
  // Bytes that do not parse leave no trace: no node is made and no count changes, so the same
  // bytes may be offered again.
  if (!parsed.ok()) {
    return {State::kRejected, parsed.error()};
  }
  return hold(std::move(parsed).value());
}

Ledger::Added Ledger::Adopt(event::Signed parsed) { return hold(std::move(parsed)); }

void Ledger::ReadFrom(Reader read) {
  read_ = std::move(read);
  for (auto& [id, node] : nodes_) {
    // The genesis' bytes stay: an image holds them whole, whatever the
    // reader can read.
    if (id != genesis_) {
      // Swapping with an empty temporary gives the memory back, which clear() would not. Pending
      // events are not touched, since their bytes are still inside node.event; keep drops those on
      // acceptance now that read_ is set.
      base::Bytes().swap(node.raw);
    }
  }
}

// Returns the author's place in authors_, adding it when new, so the first author gets 0. Nodes
// store this number instead of the key, so entries must not be moved or removed.
uint32_t Ledger::authorIndex(base::ByteView author) {
  for (size_t i = 0; i < authors_.size(); ++i) {
    if (sameBytes(authors_[i], author)) {
      return static_cast<uint32_t>(i);
    }
  }
  authors_.emplace_back(author.begin(), author.end());
  return static_cast<uint32_t>(authors_.size() - 1);
}

uint16_t Ledger::verbIndex(std::string_view verb) {
  for (size_t i = 0; i < verbs_.size(); ++i) {
    if (verbs_[i] == verb) {
      return static_cast<uint16_t>(i);
    }
  }
  verbs_.emplace_back(verb);
  return static_cast<uint16_t>(verbs_.size() - 1);
}

// Records an event once and settles it. The node may already exist without being recorded, made
// when a child named this event as a parent before it arrived.
Ledger::Added Ledger::hold(event::Signed signed_event) {
  const frame::ID id = signed_event.id;
  Node& node = slot(id);
  if (node.recorded) {
    // Only a repeat of a rejected event gives this error; the first time, the rejection comes back
    // without one and WhyRejected tells the reason.
    if (node.state == State::kRejected) {
      return {State::kRejected, base::Wrapf(kRefused, "{}: {}", id.Short())};
    }
    // The same name is the same bytes: the name is the bytes' hash, checked
    // when they were parsed.
    if (node.event != nullptr && !sameBytes(node.event->raw, signed_event.raw)) {
      return {State::kRejected, base::Wrapf(kTwoByteStrings, "{}: {}", id.Short())};
    }
    // An accepted node has lost its parsed event in keep, so a repeat of it is recognised by name
    // alone.
    return {node.state, {}};
  }
  node.recorded = true;
  node.state = State::kPending;
  ++counts_.pending;
  ++generation_;
  // A parent not seen yet gets an unrecorded node that does nothing but list its children. When
  // the parent arrives, hold fills that same node, and settle finds the waiting children through
  // it.
  for (const frame::ID& parent : signed_event.event.parents) {
    slot(parent).children.push_back(id);
  }
  // Looked up again: adding parents may have rehashed the map, which keeps
  // nodes in place but not iterators.
  nodes_.at(id).event = std::make_unique<event::Signed>(std::move(signed_event));
  // Counted before settle, which takes it off again if the event is rejected.
  ++held_;
  settle(id);
  return {nodes_.at(id).state, {}};
}

// Decides `first`, then works through its descendants as far as decisions reach. If C has parents
// A and B, deciding A queues C, which stays pending; deciding B queues it again, and then it can
// be decided.
void Ledger::settle(const frame::ID& first) {
  // A first-in first-out list: the front moves along, the room is reused.
  std::vector<frame::ID>& queue = queue_;
  queue.clear();
  queue.push_back(first);
  Scratch scratch;
  for (size_t front = 0; front < queue.size(); ++front) {
    // Copied rather than referenced, because the insert at the end of the loop may move the
    // queue's storage.
    frame::ID id = queue[front];
    Node& node = nodes_.at(id);
    // An event may be queued once for each parent, so a later turn can find it already decided;
    // deciding it twice would upset the counts.
    if (node.state != State::kPending || node.event == nullptr) {
      continue;
    }
    Verdict v = evaluate(id, node, scratch);
    if (v.state == State::kPending) {
      continue;
    }
    --counts_.pending;
    ++generation_;
    node.state = v.state;
    if (v.state == State::kAccepted) {
      ++counts_.accepted;
      // The sets may live in `scratch`, which ends with this call, so the node must be given the
      // pool's pointers.
      v.grants = pool_.canon(v.grants, scratch);
      v.revoked = pool_.canon(v.revoked, scratch);
      keep(node, v);
      if (image_ != nullptr) {
        since_image_.push_back(id);
      }
      // Must follow keep, since changed reads the parents from the node and not from the event.
      changed(&id);
    } else {
      ++counts_.rejected;
      node.reason = v.reason;
      // The node itself stays, without its event, so that the name is refused from now on and
      // children still find a rejected parent.
      node.event.reset();
      --held_;
    }
    // Children are queued after a rejection too: they are then rejected themselves instead of
    // waiting for good.
    queue.insert(queue.end(), node.children.begin(), node.children.end());
  }
}

// Moves what queries and later evaluations need out of the parsed event into the node. `s` and `e`
// refer into node.event, so it is released last.
void Ledger::keep(Node& node, Verdict& v) {
  event::Signed& s = *node.event;
  event::Event& e = s.event;
  node.grants = v.grants;
  node.revoked = v.revoked;
  node.grant = std::move(v.granted);
  node.parents = e.parents;
  node.address = std::move(e.address);
  node.author = authorIndex(e.author);
  node.verb = verbIndex(e.verb);
  node.time = event::ClockTime(e.attest).value_or(0);
  // Without a reader this is the only copy of the bytes, and Body needs it.
  if (!read_) {
    node.raw = std::move(s.raw);
  }
  node.event.reset();
}

// Updates the heads and, where it can, extends the known order. With heads {a, b}, an event whose
// parents are a and b becomes the sole head and goes last in the order; one with only a as parent
// leaves b a head beside it, and the order is no longer known.
void Ledger::changed(const frame::ID* accepted) {
  const Node& node = nodes_.at(*accepted);
  // The new event is last in the order when it stands on every head: all
  // else is in its past.
  bool after_all = std::all_of(heads_.begin(), heads_.end(), [&](const frame::ID& head) {
    return std::binary_search(node.parents.begin(), node.parents.end(), head);
  });
  // A head named as a parent now has an accepted child and stops being one. This comes after the
  // test above, which needs the heads as they were.
  for (const frame::ID& parent : node.parents) {
    auto at = std::lower_bound(heads_.begin(), heads_.end(), parent);
    if (at != heads_.end() && *at == parent) {
      heads_.erase(at);
    }
  }
  heads_.insert(std::lower_bound(heads_.begin(), heads_.end(), *accepted), *accepted);
  if (order_known_ && after_all) {
    // Taken before the push, so it is the event's own index: with 100 events listed by the image
    // and 3 after them, the new one gets 103.
    nodes_.at(*accepted).position = static_cast<uint32_t>(order_base_ + order_.size());
    order_.push_back(*accepted);
  } else {
    // An event that is concurrent with a head may belong before it, so appending would be wrong.
    order_known_ = false;
  }
}

// Decides one event from its content and its parents' nodes, changing no state itself beyond
// decoding nodes from the image. Only what is in the event's own past counts, which is why the
// order of arrival does not alter the result.
Ledger::Verdict Ledger::evaluate(const frame::ID& id, const Node& node, Scratch& scratch) const {
  const auto rejected = [](Reason why) { return Verdict(State::kRejected, why); };
  const event::Event& e = node.event->event;
  if (!e.carrier.has_value()) {
    return id == genesis_ ? Verdict(State::kAccepted) : rejected(Reason::kSecondGenesis);
  }
  if (*e.carrier != genesis_) {
    return rejected(Reason::kOtherLedger);
  }

  const IdSet* grants = nullptr;
  const IdSet* revoked = nullptr;
  for (const frame::ID& parent : e.parents) {
    const Node* p = find(parent);
    if (p == nullptr || !p->recorded || p->state == State::kPending) {
      return Verdict(State::kPending);
    }
    if (p->state == State::kRejected) {
      return rejected(Reason::kParentRejected);
    }
    // A revocation in any one parent's past binds this event, even when the other parents'
    // branches know nothing of it.
    grants = scratch.join(grants, p->grants);
    revoked = scratch.join(revoked, p->revoked);
  }

  // Who acts: the root key itself, or a key through an active grant.
  const event::Grant* acting = nullptr;
  // For the root key `acting` stays null, and the limits on passing a grant on are skipped below.
  if (e.author == root_) {
    if (e.authority.has_value()) {
      return rejected(Reason::kRootWithGrant);
    }
  } else {
    if (!e.authority.has_value()) {
      return rejected(Reason::kNoGrant);
    }
    const frame::ID& authority = *e.authority;
    if (!contains(grants, authority)) {
      return rejected(Reason::kGrantNotHeld);
    }
    // A revocation that is concurrent with this event is not in `revoked` and does not stop it.
    if (contains(revoked, authority)) {
      return rejected(Reason::kGrantRevoked);
    }
    const Node* g = find(authority);
    if (g == nullptr || g->grant == nullptr) {
      return rejected(Reason::kGrantNotHeld);
    }
    acting = g->grant.get();
    if (acting->subject != e.author) {
      return rejected(Reason::kNotTheGrantee);
    }
    // Reserved verbs are not held to the grant's verb list or scope here; granting and revoking
    // have their own rules below.
    if (!event::IsReserved(e.verb)) {
      // Tested separately so that a failure of Allows afterwards can be put down to the scope.
      if (!acting->allowsVerb(e.verb)) {
        return rejected(Reason::kVerbNotGranted);
      }
      if (!acting->Allows(e.address, e.verb)) {
        return rejected(Reason::kOutsideScope);
      }
    }
  }

  // What is done.
  if (e.verb == event::kVerbGrant) {
    base::Result<event::Grant> granted = event::DecodeGrant(e.payload);
    if (!granted.ok()) {
      return rejected(Reason::kBadGrant);
    }
    // A key other than the root may pass on only what it holds itself: its grant must permit
    // delegation and cover both the scope and the verbs of the new one.
    if (acting != nullptr &&
        !(acting->delegate && event::ScopeWithin(granted->scope, acting->scope) &&
          event::VerbsWithin(granted->verbs, acting->verbs))) {
      return rejected(Reason::kCannotDelegate);
    }
    // The new grant enters its own event's set, so descendants inherit it through their parents
    // and can name it as their authority.
    grants = scratch.add(grants, id);
    return Verdict(State::kAccepted, grants, revoked,
                   std::make_unique<event::Grant>(std::move(granted).value()));
  } else if (e.verb == event::kVerbRevoke) {
    base::Result<event::Revoke> revoke = event::DecodeRevoke(e.payload);
    // The target must be a grant in this event's past. Whether it is already revoked is not asked,
    // so a second revocation is accepted as well.
    if (!revoke.ok() || !contains(grants, revoke->target)) {
      return rejected(Reason::kBadRevoke);
    }
    // The root key may revoke any grant in its past, another key only those it made.
    if (e.author != root_) {
      const Node* target = find(revoke->target);
      if (target == nullptr || target->state != State::kAccepted ||
          !sameBytes(authors_[target->author], e.author)) {
        return rejected(Reason::kNotTheGranter);
      }
    }
    // The grant stays in `grants` as well; active means held and not revoked, so neither set ever
    // has to shrink.
    revoked = scratch.add(revoked, revoke->target);
  }
  return Verdict(State::kAccepted, grants, revoked);
}

const Ledger::Node* Ledger::find(const frame::ID& id) const {
  auto it = nodes_.find(id);
  return it != nodes_.end() ? &it->second : fault(id);
}

// Like find, but an unknown identifier gets an empty, unrecorded node. Looking in the image first
// matters: a blank node would otherwise hide the event still stored there.
Ledger::Node& Ledger::slot(const frame::ID& id) {
  auto it = nodes_.find(id);
  if (it != nodes_.end()) {
    return it->second;
  }
  Node* taken = fault(id);
  return taken != nullptr ? *taken : nodes_[id];
}

// Decodes one event from the image into nodes_, or gives null when the image does not have it.
// Callers have already missed in nodes_; filling an existing node would overwrite it.
Ledger::Node* Ledger::fault(const frame::ID& id) const {
  if (image_ == nullptr) {
    return nullptr;
  }
  std::optional<uint32_t> index = image_->IndexOf(id);
  if (!index.has_value()) {
    return nullptr;
  }
  if (nodes_.size() == 4096) {
    // Asked for one by one, many are likely to follow: room once.
    nodes_.reserve(nodes_.size() + image_->count);
  }
  Node& node = nodes_[id];
  image_->Fill(*index, node);
  return &node;
}

void Ledger::takeAll() const {
  if (image_ == nullptr) {
    return;
  }
  const Taken& image = *image_;
  nodes_.reserve(nodes_.size() + image.count);
  std::vector<Node*> taken(image.count);
  for (uint32_t i = 0; i < image.count; ++i) {
    // A node decoded earlier is left as it is, since it may have gained children since.
    auto [it, added] = nodes_.try_emplace(image.IdAt(i));
    if (added) {
      image.Fill(i, it->second);
    }
    taken[i] = &it->second;
  }
  // A node decoded alone knows only the children added since the image.
  for (uint32_t i = 0; i < image.count; ++i) {
    frame::ID id = image.IdAt(i);
    for (const frame::ID& parent : taken[i]->parents) {
      nodes_.at(parent).children.push_back(id);
    }
  }
  image_.reset();
  std::vector<frame::ID>().swap(since_image_);
}

bool Ledger::Has(const frame::ID& id) const {
  const Node* n = find(id);
  // A node may be there only because a child named it, which does not make the event held.
  return n != nullptr && n->recorded && n->state != State::kRejected;
}

std::optional<Summary> Ledger::Find(const frame::ID& id) const {
  const Node* n = find(id);
  if (n == nullptr || !n->recorded || n->state == State::kRejected) {
    return std::nullopt;
  }
  if (n->event != nullptr) {
    const event::Event& e = n->event->event;
    return Summary{e.parents, e.address, e.verb, e.author, event::ClockTime(e.attest).value_or(0),
                   n->state};
  }
  // The views point into the node, verbs_ and authors_; adding an event may grow those two lists
  // and move what they hold, so a Summary must not outlive a change.
  return Summary{n->parents, n->address, verbs_[n->verb], authors_[n->author], n->time, n->state};
}

base::Result<event::Signed> Ledger::Body(const frame::ID& id) const {
  const Node* n = find(id);
  if (n == nullptr || !n->recorded || n->state == State::kRejected) {
    return base::Errorf("ledger: {} is not held", id.Short());
  }
  if (n->event != nullptr) {
    return *n->event;
  }
  base::Bytes read;
  // Empty when the bytes were let go or never copied out of the image; then only the reader can
  // supply them.
  if (n->raw.empty()) {
    if (!read_) {
      return base::Errorf("ledger: the bytes of {} are not kept", id.Short());
    }
    VELT_ASSIGN_OR_RETURN(read, read_(id));
  }
  base::ByteView raw = n->raw.empty() ? base::ByteView(read) : base::ByteView(n->raw);
  VELT_ASSIGN_OR_RETURN(event::Signed s, event::Parse(raw, event::Verify::kSkipSignature));
  // The signature is skipped, so this comparison is what ties the bytes to the event: the
  // identifier is their hash, and other bytes would give another one.
  if (s.id != id) {
    return base::Errorf("ledger: the bytes read for {} are those of {}", id.Short(), s.id.Short());
  }
  return s;
}

const event::Grant* Ledger::GrantOf(const frame::ID& id) const {
  const Node* n = find(id);
  return n == nullptr || n->state != State::kAccepted ? nullptr : n->grant.get();
}

State Ledger::StateOf(const frame::ID& id) const {
  const Node* n = find(id);
  return n == nullptr || !n->recorded ? State::kPending : n->state;
}

Reason Ledger::WhyRejected(const frame::ID& id) const {
  const Node* n = find(id);
  return n == nullptr || n->state != State::kRejected ? Reason::kNone : n->reason;
}

// Looks at nodes_ alone: what remains in the image is accepted, so nothing is missed. The map has
// no order, hence the sort.
std::vector<frame::ID> Ledger::Refused() const {
  std::vector<frame::ID> out;
  for (const auto& [id, node] : nodes_) {
    if (node.recorded && node.state != State::kAccepted) {
      out.push_back(id);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Joins the sets of the given heads and subtracts the revoked ones: grants {a, b} and {a, c} with
// b revoked under either head give a and c. Heads that are unknown or not accepted are passed over
// without an error.
std::vector<frame::ID> Ledger::ActiveGrants(std::span<const frame::ID> heads) const {
  if (heads.empty()) {
    heads = heads_;
  }
  // Has to outlive the loop over `grants` below, as the joined sets may be its own.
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
  // Nodes share their grant and revocation sets, so these are counted once through the pool and
  // not per node.
  size_t total = sizeof(Ledger) + pool_.Footprint();
  if (image_ != nullptr) {
    total += image_->Footprint();
  }
  total += nodes_.bucket_count() * sizeof(void*);
  for (const auto& [id, node] : nodes_) {
    // The map's node: key, value and the link and cached hash.
    total += sizeof(frame::ID) + sizeof(Node) + 2 * sizeof(void*);
    total += node.children.heapCapacity() * sizeof(frame::ID);
    total += node.parents.heapCapacity() * sizeof(frame::ID);
    total += node.raw.capacity();
    // A shorter address is taken to fit inside the string object, already counted in sizeof(Node).
    if (node.address.size() >= sizeof(std::string)) {
      total += node.address.capacity();
    }
    if (node.event != nullptr) {
      const event::Signed& s = *node.event;
      const event::Event& e = s.event;
      total += sizeof(event::Signed) + s.raw.capacity() + e.author.capacity() +
               e.parents.capacity() * sizeof(frame::ID) + e.payload.capacity() +
               e.attest.capacity() * sizeof(event::Attestation) + e.address.capacity() +
               e.verb.capacity();
    }
    if (node.grant != nullptr) {
      total += sizeof(event::Grant) + node.grant->subject.capacity() + node.grant->scope.capacity();
    }
  }
  total += heads_.capacity() * sizeof(frame::ID) + order_.capacity() * sizeof(frame::ID) +
           since_image_.capacity() * sizeof(frame::ID) +
           (latest_.capacity() + earliest_.capacity()) * sizeof(int64_t);
  return total;
}

}  // namespace velt::ledger
