#include "ledger/image.h"

#include <algorithm>
#include <unordered_map>

#include "frame/big_endian.h"
#include "ledger/node.h"

namespace velt::ledger {

namespace {

constexpr std::string_view kMagic = "velt-ledger-image";
constexpr uint32_t kVersion = 1;
constexpr size_t kAuthorSize = 32;

void appendU64(base::Bytes& out, uint64_t v) {
  frame::AppendU32(out, static_cast<uint32_t>(v >> 32));
  frame::AppendU32(out, static_cast<uint32_t>(v));
}

void appendBytes(base::Bytes& out, base::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendText(base::Bytes& out, std::string_view text) {
  appendBytes(out, base::AsBytes(text));
}

// A cursor that remembers the first failure, so that reading can go on
// without checking every step; `ok()` says whether everything read was
// there.
class Reading {
 public:
  explicit Reading(base::ByteView bytes) : c_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && c_.empty(); }
  uint32_t u32() { return ok(c_.U32()).value_or(0); }
  uint16_t u16() { return ok(c_.U16()).value_or(0); }
  uint8_t u8() { return ok(c_.U8()).value_or(0); }
  uint64_t u64() {
    uint64_t high = u32();
    return high << 32 | u32();
  }
  base::ByteView take(size_t n) { return ok(c_.Take(n)).value_or(base::ByteView()); }
  frame::ID id() {
    base::ByteView b = take(frame::kIDSize);
    return ok_ ? *frame::ID::FromBytes(b) : frame::ID();
  }
  // A count of items each at least `each` bytes long: never more than the
  // bytes left could hold, so nothing is reserved for what is not there.
  uint32_t count(size_t each) {
    uint32_t n = u32();
    if (each > 0 && n > c_.remaining() / each) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  void fail() { ok_ = false; }

 private:
  template <typename T>
  std::optional<T> ok(std::optional<T> v) {
    if (!v.has_value()) {
      ok_ = false;
    }
    return v;
  }
  frame::Cursor c_;
  bool ok_ = true;
};

}  // namespace

base::Bytes Image::Encode(const Ledger& led) {
  base::Bytes out;
  appendText(out, kMagic);
  frame::AppendU32(out, kVersion);
  base::Result<event::Signed> genesis = led.Body(led.genesis_);
  base::ByteView genesis_raw = genesis.ok() ? base::ByteView(genesis->raw) : base::ByteView();
  frame::AppendU32(out, static_cast<uint32_t>(genesis_raw.size()));
  appendBytes(out, genesis_raw);

  frame::AppendU32(out, static_cast<uint32_t>(led.authors_.size()));
  for (const base::Bytes& author : led.authors_) {
    appendBytes(out, author);
  }
  frame::AppendU32(out, static_cast<uint32_t>(led.verbs_.size()));
  for (const std::string& verb : led.verbs_) {
    frame::AppendU16(out, static_cast<uint16_t>(verb.size()));
    appendText(out, verb);
  }

  const std::vector<frame::ID>& order = led.Order();
  std::unordered_map<const IdSet*, uint32_t> sets;
  std::vector<const IdSet*> listed;
  auto setIndex = [&](const IdSet* set) -> uint32_t {
    if (set == nullptr) {
      return 0;
    }
    auto [it, added] = sets.emplace(set, static_cast<uint32_t>(listed.size() + 1));
    if (added) {
      listed.push_back(set);
    }
    return it->second;
  };
  base::Bytes nodes;
  for (const frame::ID& id : order) {
    const Ledger::Node& n = *led.find(id);
    appendBytes(nodes, id.view());
    frame::AppendU16(nodes, static_cast<uint16_t>(n.parents.size()));
    for (const frame::ID& p : n.parents) {
      appendBytes(nodes, p.view());
    }
    frame::AppendU16(nodes, static_cast<uint16_t>(n.address.size()));
    appendText(nodes, n.address);
    frame::AppendU16(nodes, n.verb);
    frame::AppendU32(nodes, n.author);
    appendU64(nodes, static_cast<uint64_t>(n.time));
    frame::AppendU32(nodes, setIndex(n.grants));
    frame::AppendU32(nodes, setIndex(n.revoked));
    base::Result<base::Bytes> grant =
        n.grant != nullptr ? n.grant->Encode() : base::Result<base::Bytes>(base::Bytes());
    base::ByteView grant_bytes = grant.ok() ? base::ByteView(*grant) : base::ByteView();
    frame::AppendU32(nodes, static_cast<uint32_t>(grant_bytes.size()));
    appendBytes(nodes, grant_bytes);
  }
  frame::AppendU32(out, static_cast<uint32_t>(listed.size()));
  for (const IdSet* set : listed) {
    frame::AppendU32(out, static_cast<uint32_t>(set->size()));
    for (const frame::ID& id : *set) {
      appendBytes(out, id.view());
    }
  }
  frame::AppendU32(out, static_cast<uint32_t>(order.size()));
  appendBytes(out, nodes);

  std::vector<frame::ID> pending;
  std::vector<frame::ID> rejected;
  for (const frame::ID& id : led.Refused()) {
    (led.StateOf(id) == State::kPending ? pending : rejected).push_back(id);
  }
  frame::AppendU32(out, static_cast<uint32_t>(rejected.size()));
  for (const frame::ID& id : rejected) {
    appendBytes(out, id.view());
    out.push_back(static_cast<uint8_t>(led.WhyRejected(id)));
  }
  frame::AppendU32(out, static_cast<uint32_t>(pending.size()));
  for (const frame::ID& id : pending) {
    const base::Bytes& raw = led.find(id)->event->raw;
    frame::AppendU32(out, static_cast<uint32_t>(raw.size()));
    appendBytes(out, raw);
  }
  return out;
}

base::Result<Ledger> Image::Decode(base::ByteView image, Reader read) {
  Reading in(image);
  if (base::AsText(in.take(kMagic.size())) != kMagic || in.u32() != kVersion) {
    return kBadImage;
  }
  base::ByteView genesis = in.take(in.u32());
  if (!in.ok()) {
    return kBadImage;
  }
  base::Result<Ledger> made = Ledger::New(genesis);
  if (!made.ok()) {
    return kBadImage;
  }
  Ledger led = std::move(made).value();
  led.ReadFrom(std::move(read));

  uint32_t authors = in.count(kAuthorSize);
  // The genesis' author is already the first.
  for (uint32_t i = 0; i < authors && in.ok(); ++i) {
    base::ByteView author = in.take(kAuthorSize);
    if (i == 0) {
      if (!std::equal(author.begin(), author.end(), led.authors_[0].begin(),
                      led.authors_[0].end())) {
        in.fail();
      }
      continue;
    }
    led.authors_.emplace_back(author.begin(), author.end());
  }
  uint32_t verbs = in.count(2);
  for (uint32_t i = 0; i < verbs && in.ok(); ++i) {
    std::string_view verb = base::AsText(in.take(in.u16()));
    if (i == 0) {
      if (verb != led.verbs_[0]) {
        in.fail();
      }
      continue;
    }
    led.verbs_.emplace_back(verb);
  }
  uint32_t set_count = in.count(4);
  std::vector<const IdSet*> sets;
  sets.reserve(set_count);
  for (uint32_t i = 0; i < set_count && in.ok(); ++i) {
    uint32_t n = in.count(frame::kIDSize);
    IdSet set;
    set.reserve(n);
    for (uint32_t k = 0; k < n && in.ok(); ++k) {
      set.push_back(in.id());
      if (k > 0 && !(set[k - 1] < set[k])) {
        in.fail();
      }
    }
    if (n == 0) {
      in.fail();
    }
    sets.push_back(led.pool_.take(std::move(set)));
  }
  auto setAt = [&](uint32_t index) -> const IdSet* {
    if (index == 0) {
      return nullptr;
    }
    if (index > sets.size()) {
      in.fail();
      return nullptr;
    }
    return sets[index - 1];
  };
  if (!in.ok()) {
    return kBadImage;
  }

  uint32_t accepted = in.count(frame::kIDSize);
  led.order_.reserve(accepted);
  led.nodes_.reserve(accepted);
  for (uint32_t i = 0; i < accepted && in.ok(); ++i) {
    frame::ID id = in.id();
    uint16_t parent_count = in.u16();
    Ids parents;
    parents.reserve(parent_count);
    for (uint16_t p = 0; p < parent_count && in.ok(); ++p) {
      parents.push_back(in.id());
    }
    std::string_view address = base::AsText(in.take(in.u16()));
    uint16_t verb = in.u16();
    uint32_t author = in.u32();
    int64_t time = static_cast<int64_t>(in.u64());
    const IdSet* grants = setAt(in.u32());
    const IdSet* revoked = setAt(in.u32());
    base::ByteView grant = in.take(in.u32());
    if (!in.ok() || verb >= led.verbs_.size() || author >= led.authors_.size()) {
      return kBadImage;
    }
    if (i == 0) {
      // The genesis, already held: it must come first.
      if (id != led.genesis_ || !parents.empty()) {
        return kBadImage;
      }
      Ledger::Node& g = led.nodes_.at(id);
      g.position = 0;
      led.order_.push_back(id);
      continue;
    }
    auto [it, added] = led.nodes_.try_emplace(id);
    Ledger::Node& n = it->second;
    if (n.recorded || parents.empty() ||
        !std::is_sorted(parents.begin(), parents.end())) {
      return kBadImage;
    }
    for (const frame::ID& p : parents) {
      auto parent = led.nodes_.find(p);
      // Every parent came before: the order is one the ledger could give.
      if (parent == led.nodes_.end() || parent->second.state != State::kAccepted ||
          !parent->second.recorded) {
        return kBadImage;
      }
      parent->second.children.push_back(id);
    }
    n.recorded = true;
    n.state = State::kAccepted;
    n.parents = std::move(parents);
    n.address.assign(address);
    n.verb = verb;
    n.author = author;
    n.time = time;
    n.grants = grants;
    n.revoked = revoked;
    if (!grant.empty()) {
      base::Result<event::Grant> decoded = event::DecodeGrant(grant);
      if (!decoded.ok()) {
        return kBadImage;
      }
      n.grant = std::make_unique<event::Grant>(std::move(decoded).value());
    }
    n.position = static_cast<uint32_t>(led.order_.size());
    led.order_.push_back(id);
    ++led.held_;
    ++led.counts_.accepted;
  }
  if (!in.ok() || led.order_.size() != accepted || accepted == 0) {
    return kBadImage;
  }
  led.order_known_ = true;
  led.heads_.clear();
  // Every child named so far is an accepted event of the image.
  for (const frame::ID& id : led.order_) {
    if (led.nodes_.at(id).children.empty()) {
      led.heads_.push_back(id);
    }
  }
  std::sort(led.heads_.begin(), led.heads_.end());

  uint32_t rejected = in.count(frame::kIDSize + 1);
  for (uint32_t i = 0; i < rejected && in.ok(); ++i) {
    frame::ID id = in.id();
    uint8_t reason = in.u8();
    Ledger::Node& n = led.nodes_[id];
    if (!in.ok() || n.recorded || reason > static_cast<uint8_t>(Reason::kNotTheGranter)) {
      return kBadImage;
    }
    n.recorded = true;
    n.state = State::kRejected;
    n.reason = static_cast<Reason>(reason);
    ++led.counts_.rejected;
  }
  uint32_t pending = in.count(4);
  for (uint32_t i = 0; i < pending && in.ok(); ++i) {
    base::ByteView raw = in.take(in.u32());
    if (!in.ok()) {
      break;
    }
    base::Result<event::Signed> parsed = event::Parse(raw, event::Verify::kSkipSignature);
    if (!parsed.ok() || led.Adopt(std::move(parsed).value()).err) {
      return kBadImage;
    }
  }
  if (!in.done()) {
    return kBadImage;
  }
  ++led.generation_;
  return led;
}

}  // namespace velt::ledger
