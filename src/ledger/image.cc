/*
 * Writes a ledger as one run of bytes and opens it again without replaying its accepted events.
 * Encode lays down the genesis, the tables of authors, verbs and ID sets, then the accepted events
 * as sorted IDs, record offsets, order and records, and last the rejected and pending events.
 * Decode checks these in the same sequence and keeps the accepted part as a Taken, which points
 * into the image's bytes; Fill and Peek read single records from it later. An index is a place
 * among the sorted IDs, a position is a place in the ledger's order, and the two must not be
 * mixed. A change to the record layout has to be made in Encode, Decode, Fill and Peek alike.
 */
#include "ledger/image.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "frame/big_endian.h"
#include "ledger/node.h"
#include "ledger/taken.h"

namespace velt::ledger {

namespace {

constexpr std::string_view kMagic = "velt-ledger-image";
// Decode turns away any other number, so a change of layout needs a new one.
constexpr uint32_t kVersion = 2;
// Authors are written without a length, so Encode counts on each being exactly this long.
constexpr size_t kAuthorSize = 32;

// High half first, the order in which Reading::u64 takes the halves back.
void appendU64(base::Bytes& out, uint64_t v) {
  frame::AppendU32(out, static_cast<uint32_t>(v >> 32));
  frame::AppendU32(out, static_cast<uint32_t>(v));
}

void appendBytes(base::Bytes& out, base::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendText(base::Bytes& out, std::string_view text) { appendBytes(out, base::AsBytes(text)); }

// A cursor that remembers the first failure, so that reading can go on
// without checking every step; `ok()` says whether everything read was
// there.
class Reading {
 public:
  explicit Reading(base::ByteView bytes) : c_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && c_.empty(); }
  // A failed read gives zero here, and empty bytes from take, so a value means nothing until ok()
  // has been asked.
  uint32_t u32() { return ok(c_.U32()).value_or(0); }
  uint16_t u16() { return ok(c_.U16()).value_or(0); }
  uint8_t u8() { return ok(c_.U8()).value_or(0); }
  uint64_t u64() {
    // The high half gets its own statement because C++ does not fix which operand of | is
    // evaluated first.
    uint64_t high = u32();
    return high << 32 | u32();
  }
  base::ByteView take(size_t n) { return ok(c_.Take(n)).value_or(base::ByteView()); }
  frame::ID id() {
    base::ByteView b = take(frame::kIDSize);
    // Once any read has failed the bytes may be too few for FromBytes, so an empty ID is returned
    // without looking at them.
    return ok_ ? *frame::ID::FromBytes(b) : frame::ID();
  }
  // A count of items each at least `each` bytes long: never more than the
  // bytes left could hold, so nothing is reserved for what is not there.
  uint32_t count(size_t each) {
    uint32_t n = u32();
    // With 80 bytes left and 40 for each item, a count of 2 passes and 3 fails. Dividing avoids
    // the overflow that multiplying n could bring.
    if (each > 0 && n > c_.remaining() / each) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  void fail() { ok_ = false; }
  size_t remaining() const { return c_.remaining(); }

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

frame::ID Ledger::Taken::IdAt(uint32_t index) const {
  return *frame::ID::FromBytes(
      base::ByteView(ids + size_t{index} * frame::kIDSize, frame::kIDSize));
}

// Binary search over the half-open range from lo to hi, comparing raw bytes. It relies on the
// strictly rising IDs that Decode insists on. With five IDs it looks at index 2 first, and at 4
// next if the wanted one is larger.
std::optional<uint32_t> Ledger::Taken::IndexOf(const frame::ID& id) const {
  base::ByteView want = id.view();
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = std::memcmp(ids + size_t{mid} * frame::kIDSize, want.data(), frame::kIDSize);
    if (c == 0) {
      return mid;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

// Gives the index of the event at a position; the positions vector is the inverse.
uint32_t Ledger::Taken::OrderAt(uint32_t position) const {
  return frame::LoadU32(order + size_t{position} * 4);
}

// Builds a node from its record, reading the fields in the order Encode wrote them. The reads are
// not checked here, because Decode has walked each record before a Taken is put in a ledger.
void Ledger::Taken::Fill(uint32_t index, Node& n) const {
  Reading in(records.subspan(frame::LoadU32(at + size_t{index} * 4)));
  uint16_t parent_count = in.u16();
  n.parents.reserve(parent_count);
  for (uint16_t p = 0; p < parent_count; ++p) {
    n.parents.push_back(IdAt(in.u32()));
  }
  n.address.assign(base::AsText(in.take(in.u16())));
  n.verb = in.u16();
  n.author = in.u32();
  n.time = static_cast<int64_t>(in.u64());
  uint32_t grants = in.u32();
  uint32_t revoked = in.u32();
  // Sets are numbered from 1 in the records, 0 meaning none, so number 1 is sets[0].
  n.grants = grants == 0 ? nullptr : sets[grants - 1];
  n.revoked = revoked == 0 ? nullptr : sets[revoked - 1];
  base::ByteView grant = in.take(in.u32());
  if (!grant.empty()) {
    if (base::Result<event::Grant> decoded = event::DecodeGrant(grant); decoded.ok()) {
      n.grant = std::make_unique<event::Grant>(std::move(decoded).value());
    }
  }
  n.recorded = true;
  n.state = State::kAccepted;
  n.position = positions[index];
}

// Reads just the ID, address and time. The parents, verb and author still have to be stepped over,
// since the address has no fixed length and the time comes after them.
Ledger::Placed Ledger::Taken::Peek(uint32_t index) const {
  Reading in(records.subspan(frame::LoadU32(at + size_t{index} * 4)));
  in.take(size_t{in.u16()} * 4);
  Placed p{IdAt(index), base::AsText(in.take(in.u16())), 0};
  in.u16();
  in.u32();
  p.time = static_cast<int64_t>(in.u64());
  return p;
}

size_t Ledger::Taken::Footprint() const {
  // The 8 bytes per event are its four-byte offset and its four-byte entry in the order. For the
  // sets only the pointers are counted, not the IDs in them.
  return sizeof(Taken) + size_t{count} * (frame::kIDSize + 8) + records.size() +
         sets.capacity() * sizeof(void*) + positions.capacity() * sizeof(uint32_t) +
         verbs.capacity() * sizeof(uint16_t);
}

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
  // A sorted copy, because the ledger's own order is still needed for the order table below.
  std::vector<frame::ID> ids(order);
  std::sort(ids.begin(), ids.end());
  // Gives the place where the ID would stand, without checking that it is there, so it may be
  // asked only for accepted events and their parents.
  auto indexOf = [&ids](const frame::ID& id) {
    return static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
  };
  std::unordered_map<const IdSet*, uint32_t> sets;
  std::vector<const IdSet*> listed;
  // Numbers a set when it is first met and returns the same number for the same pointer
  // afterwards. Nodes that share a set thus share one entry in the image: the first set met is 1,
  // the next 2, and the first one again is 1.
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
  // Records are gathered apart from the output because the set table stands before them and is
  // complete only after the last record has been encoded.
  base::Bytes records;
  base::Bytes at;
  at.reserve(ids.size() * 4);
  std::vector<uint32_t> parents;
  for (const frame::ID& id : ids) {
    const Ledger::Node& n = *led.find(id);
    frame::AppendU32(at, static_cast<uint32_t>(records.size()));
    parents.clear();
    for (const frame::ID& p : n.parents) {
      parents.push_back(indexOf(p));
    }
    // Decode requires rising parent indexes, which also lets it detect a repeated parent.
    std::sort(parents.begin(), parents.end());
    frame::AppendU16(records, static_cast<uint16_t>(parents.size()));
    for (uint32_t p : parents) {
      frame::AppendU32(records, p);
    }
    frame::AppendU16(records, static_cast<uint16_t>(n.address.size()));
    appendText(records, n.address);
    frame::AppendU16(records, n.verb);
    frame::AppendU32(records, n.author);
    appendU64(records, static_cast<uint64_t>(n.time));
    frame::AppendU32(records, setIndex(n.grants));
    frame::AppendU32(records, setIndex(n.revoked));
    base::Result<base::Bytes> grant =
        n.grant != nullptr ? n.grant->Encode() : base::Result<base::Bytes>(base::Bytes());
    base::ByteView grant_bytes = grant.ok() ? base::ByteView(*grant) : base::ByteView();
    frame::AppendU32(records, static_cast<uint32_t>(grant_bytes.size()));
    appendBytes(records, grant_bytes);
  }
  frame::AppendU32(out, static_cast<uint32_t>(listed.size()));
  for (const IdSet* set : listed) {
    frame::AppendU32(out, static_cast<uint32_t>(set->size()));
    for (const frame::ID& id : *set) {
      appendBytes(out, id.view());
    }
  }
  frame::AppendU32(out, static_cast<uint32_t>(ids.size()));
  // Room for the ID, offset and order entry of each event and the records, with a little over.
  out.reserve(out.size() + ids.size() * (frame::kIDSize + 8) + records.size() + 64);
  for (const frame::ID& id : ids) {
    appendBytes(out, id.view());
  }
  appendBytes(out, at);
  for (const frame::ID& id : order) {
    frame::AppendU32(out, indexOf(id));
  }
  frame::AppendU32(out, static_cast<uint32_t>(records.size()));
  appendBytes(out, records);

  // Refused() yields both kinds. A rejected event is kept as its ID and a reason byte, a pending
  // one as its full bytes, because Decode has to adopt it again.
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
  // The view is taken before the pointer is moved away. Moving a shared_ptr leaves the bytes where
  // they are, so the view stays good.
  auto held = std::make_shared<base::Bytes>(image.begin(), image.end());
  base::ByteView view(*held);
  return Decode(std::move(held), view, std::move(read));
}

// `held` must own the bytes that `image` views, for the ledger goes on reading them after this
// returns. Nearly all failures come back as the same kBadImage, and the half-built ledger is
// dropped with them.
base::Result<Ledger> Image::Decode(std::shared_ptr<const void> held, base::ByteView image,
                                   Reader read) {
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
      // Records name authors by table index, so entry 0 must be the author the new ledger already
      // has; the verbs below follow the same rule.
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
  auto taken = std::make_shared<Ledger::Taken>();
  // A set takes at least the four bytes of its own count.
  uint32_t set_count = in.count(4);
  taken->sets.reserve(set_count);
  for (uint32_t i = 0; i < set_count && in.ok(); ++i) {
    uint32_t n = in.count(frame::kIDSize);
    IdSet set;
    set.reserve(n);
    for (uint32_t k = 0; k < n && in.ok(); ++k) {
      set.push_back(in.id());
      // Strictly rising IDs leave no room for a repeated one. An empty set is refused below.
      if (k > 0 && !(set[k - 1] < set[k])) {
        in.fail();
      }
    }
    if (n == 0) {
      in.fail();
    }
    taken->sets.push_back(led.pool_.take(std::move(set)));
  }
  if (!in.ok()) {
    return kBadImage;
  }

  // Each event needs its ID, a four-byte offset and a four-byte order entry, so this one check
  // covers all three tables.
  const uint32_t count = in.count(frame::kIDSize + 8);
  taken->count = count;
  taken->ids = in.take(size_t{count} * frame::kIDSize).data();
  taken->at = in.take(size_t{count} * 4).data();
  taken->order = in.take(size_t{count} * 4).data();
  taken->records = in.take(in.u32());
  if (!in.ok() || count == 0) {
    return kBadImage;
  }
  // IndexOf finds nothing reliably unless the IDs rise strictly; equal neighbours are refused as
  // well.
  for (uint32_t i = 1; i < count; ++i) {
    if (std::memcmp(taken->ids + size_t{i - 1} * frame::kIDSize,
                    taken->ids + size_t{i} * frame::kIDSize, frame::kIDSize) >= 0) {
      return kBadImage;
    }
  }
  // The order lists every event once.
  constexpr uint32_t kUnplaced = UINT32_MAX;
  // Inverts the order: entries 2, 0, 1 give positions 1, 2, 0. As there are `count` entries, each
  // in range and none repeated, no index can be left out. The marker cannot be a true position,
  // since those stay below `count`.
  taken->positions.assign(count, kUnplaced);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t index = taken->OrderAt(k);
    if (index >= count || taken->positions[index] != kUnplaced) {
      return kBadImage;
    }
    taken->positions[index] = k;
  }
  std::optional<uint32_t> first = taken->IndexOf(led.genesis_);
  if (!first.has_value() || taken->positions[*first] != 0) {
    return kBadImage;
  }
  // One pass over the records: each is whole, names events before it in the
  // order, and uses only what the image defines; the events no record names
  // as a parent are the heads.
  std::vector<bool> parent(count);
  taken->verbs.resize(count);
  const uint8_t* const begin = taken->records.data();
  const uint8_t* const end = begin + taken->records.size();
  const uint8_t* at = begin;
  // The two readers below move the pointer without any check, so has() must have covered their
  // bytes first.
  auto has = [&at, end](size_t n) { return static_cast<size_t>(end - at) >= n; };
  auto u16 = [&at] {
    uint16_t v = frame::LoadU16(at);
    at += 2;
    return v;
  };
  auto u32 = [&at] {
    uint32_t v = frame::LoadU32(at);
    at += 4;
    return v;
  };
  for (uint32_t i = 0; i < count; ++i) {
    // Each offset must be exactly where the record before it ended. That leaves no gaps or
    // overlaps, and makes the stored offsets fit for Fill and Peek.
    if (frame::LoadU32(taken->at + size_t{i} * 4) != static_cast<size_t>(at - begin) || !has(2)) {
      return kBadImage;
    }
    uint16_t parent_count = u16();
    // The genesis must have no parents and any other event at least one. The extra 2 bytes are the
    // address length read after the parents.
    if ((parent_count == 0) != (i == *first) || !has(size_t{parent_count} * 4 + 2)) {
      return kBadImage;
    }
    uint32_t last = 0;
    for (uint16_t p = 0; p < parent_count; ++p) {
      uint32_t index = u32();
      // Parents must rise by index and stand earlier in the order, so no event can descend from
      // itself. The first parent is not compared with `last`, or index 0 would be refused.
      if (index >= count || (p > 0 && index <= last) ||
          taken->positions[index] >= taken->positions[i]) {
        return kBadImage;
      }
      parent[index] = true;
      last = index;
    }
    uint16_t address = u16();
    // After the address come 26 fixed bytes: verb, author, time, two set numbers and the grant's
    // size.
    if (!has(size_t{address} + 2 + 4 + 8 + 4 + 4 + 4)) {
      return kBadImage;
    }
    at += address;
    uint16_t verb = u16();
    uint32_t author = u32();
    at += 8;
    uint32_t grants = u32();
    uint32_t revoked = u32();
    uint32_t grant_size = u32();
    // Verb and author count from 0 and must be below the table size, while a set number may equal
    // it, as 0 stands for none. The grant is decoded here as a trial; Fill has no way to report a
    // bad one.
    if (!has(grant_size) || verb >= led.verbs_.size() || author >= led.authors_.size() ||
        grants > taken->sets.size() || revoked > taken->sets.size() ||
        (grant_size > 0 && !event::DecodeGrant(base::ByteView(at, grant_size)).ok())) {
      return kBadImage;
    }
    at += grant_size;
    taken->verbs[i] = verb;
  }
  if (at != end) {
    return kBadImage;
  }
  // From here on the ledger shares ownership of the bytes that the pointers in `taken` lead to.
  taken->held = std::move(held);
  led.heads_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (!parent[i]) {
      led.heads_.push_back(taken->IdAt(i));
    }
  }
  // The genesis the ledger holds already takes its place in the image.
  led.nodes_.at(led.genesis_).position = 0;
  led.held_ = count;
  led.counts_.accepted = count;
  led.image_ = std::move(taken);
  // The order of these events is in the image already, so the list starts out empty with `count`
  // events before it.
  led.order_.clear();
  led.order_base_ = count;
  led.order_known_ = true;

  uint32_t rejected = in.count(frame::kIDSize + 1);
  for (uint32_t i = 0; i < rejected && in.ok(); ++i) {
    frame::ID id = in.id();
    uint8_t reason = in.u8();
    // A slot already recorded means the ID was listed twice, for instance. The reason is checked
    // against the last known value before the cast, so no unknown one gets into the ledger.
    Ledger::Node& n = led.slot(id);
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
      // Leaving the loop is enough, because done() below is false after a failed read.
      break;
    }
    base::Result<event::Signed> parsed = event::Parse(raw, event::Verify::kSkipSignature);
    if (!parsed.ok() || led.Adopt(std::move(parsed).value()).err) {
      return kBadImage;
    }
  }
  // Bytes left over after the last pending event also make the image bad.
  if (!in.done()) {
    return kBadImage;
  }
  ++led.generation_;
  return led;
}

}  // namespace velt::ledger
