/*
 * Checks that loading a ledger from stored frames gives the same ledger, or the same error text,
 * as walking its events one by one. A test signs a history on top of one genesis, puts the frames
 * into an in-memory store, then loads from chosen heads through a reader bound to that store.
 * Tests spoil the store by dropping a frame, planting wrong bytes or failing repeat reads. Read
 * counts live as long as the store, so they add up across the loads of one test.
 */
#include "ledger/load.h"

#include <gtest/gtest.h>

#include <map>

#include "ledger/ledger_test_util.h"

namespace velt::ledger {
namespace {

using testing::Act;
using testing::GrantTo;
using testing::Key;
using testing::MergeOf;
using testing::NewKey;
using testing::Write;

// Stored frames by identifier, counting reads.
class Store {
 public:
  void Put(const event::Signed& s) { objects_[s.id] = s.raw; }
  // Files bytes under any identifier without checking that they hash to it, which is how tests
  // plant damaged or foreign frames.
  void PutRaw(const frame::ID& id, base::Bytes raw) { objects_[id] = std::move(raw); }
  void Drop(const frame::ID& id) { objects_.erase(id); }
  Reader reader() {
    return [this](const frame::ID& id) -> base::Result<base::Bytes> {
      // Counted before the lookup, so a read that finds nothing counts too.
      ++reads_[id];
      if (fail_second_read_ && reads_[id] > 1) {
        return base::Error::New("second read failed");
      }
      auto it = objects_.find(id);
      if (it == objects_.end()) {
        return base::Error::New("not found");
      }
      return it->second;
    };
  }
  int reads(const frame::ID& id) { return reads_[id]; }
  // Applies from an identifier's second read onwards, whichever reader made the first one.
  bool fail_second_read_ = false;

 private:
  std::map<frame::ID, base::Bytes> objects_;
  std::map<frame::ID, int> reads_;
};

// Takes a copy, so the caller's event keeps its good bytes and can be stored again later. Empty
// input comes back unchanged.
base::Bytes FlipLastBit(base::Bytes bytes) {
  if (!bytes.empty()) {
    bytes[bytes.size() - 1] = static_cast<uint8_t>(bytes[bytes.size() - 1] ^ 1);
  }
  return bytes;
}

class LoadTest : public ::testing::Test {
 protected:
  LoadTest() : root_(NewKey()), genesis_(testing::Genesis(root_)) {}
  // The result points at the fixture's own genesis. `authority` is left out for root's events and
  // names the grant when another key signs.
  Act After(std::vector<frame::ID> parents, std::optional<frame::ID> authority = std::nullopt) {
    return Act{&genesis_, std::move(parents), authority};
  }
  event::Signed Stored(event::Signed s) {
    store_.Put(s);
    return s;
  }
  // Load and the one-by-one walk must agree, error text included.
  std::string BothFail(std::vector<frame::ID> heads) {
    auto quick = Load(genesis_.raw, store_.reader(), heads);
    auto slow = loadOneByOne(genesis_.raw, store_.reader(), heads);
    EXPECT_FALSE(quick.ok());
    EXPECT_FALSE(slow.ok());
    // The expectations above do not stop the function, so this keeps error() from being called on
    // a load that succeeded.
    if (quick.ok() || slow.ok()) {
      return "";
    }
    EXPECT_EQ(quick.error().Message(), slow.error().Message());
    return quick.error().Message();
  }

  // Must stay declared before `genesis_`, whose initialiser signs with it.
  Key root_;
  event::Signed genesis_;
  Store store_;
};

TEST_F(LoadTest, NoHeadsOrOnlyTheGenesisLoadsTheGenesisAlone) {
  for (std::vector<frame::ID> heads : {std::vector<frame::ID>{}, {genesis_.id}}) {
    auto led = Load(genesis_.raw, store_.reader(), heads);
    ASSERT_TRUE(led.ok()) << led.error().Message();
    EXPECT_EQ(led->Len(), 1u);
  }
  // The genesis is never put in the store: its frame is handed to the load directly, so even
  // naming it as a head causes no read.
  EXPECT_EQ(store_.reads(genesis_.id), 0);
}

TEST_F(LoadTest, DiamondLoadsAsAddedByHandReadingEachEventOnce) {
  event::Signed a = Stored(Write(After({genesis_.id}), root_, "a"));
  event::Signed b = Stored(Write(After({genesis_.id}), root_, "b"));
  event::Signed m = Stored(MergeOf(After({a.id, b.id}), root_));
  // Here `m` is repeated and `a` is both a head and a parent of `m`, yet each must be read once.
  auto led = Load(genesis_.raw, store_.reader(), std::vector{m.id, a.id, m.id});
  ASSERT_TRUE(led.ok()) << led.error().Message();
  EXPECT_EQ(led->Tally().accepted, 4u);
  Ledger by_hand = Ledger::New(genesis_.raw).value();
  for (const auto* s : {&a, &b, &m}) {
    by_hand.Add(s->raw);
  }
  // The order depends on parents and identifiers, not on arrival, so adding newest first must
  // match adding parents first.
  EXPECT_EQ(led->Order(), by_hand.Order());
  for (const auto* s : {&a, &b, &m}) {
    EXPECT_EQ(store_.reads(s->id), 1);
  }
  // The one-by-one walk reads each event twice: to discover it, to add it.
  ASSERT_TRUE(loadOneByOne(genesis_.raw, store_.reader(), std::vector{m.id}).ok());
  // One read from the load above plus two from this walk makes three.
  for (const auto* s : {&a, &b, &m}) {
    EXPECT_EQ(store_.reads(s->id), 3);
  }
}

TEST_F(LoadTest, FramesBeyondTheKeptBudgetAreReadAgainAndMustBeTheVerifiedOnes) {
  event::Signed a = Stored(Write(After({genesis_.id}), root_, "a"));
  event::Signed b = Stored(Write(After({a.id}), root_, "b"));
  // A budget of zero keeps no frame, so `a` is read once to discover it and once to add it.
  auto led = Load(genesis_.raw, store_.reader(), std::vector{b.id}, 0);
  ASSERT_TRUE(led.ok()) << led.error().Message();
  EXPECT_EQ(led->Tally().accepted, 3u);
  EXPECT_EQ(store_.reads(a.id), 2);

  // A store that hands back other (valid, signed) bytes the second time is
  // caught: the quick walk gives up and the one-by-one walk decides.
  Store fickle;
  fickle.Put(a);
  fickle.Put(b);
  event::Signed other = Write(After({genesis_.id}), root_, "other");
  int reads_of_a = 0;
  Reader swap = [&](const frame::ID& id) -> base::Result<base::Bytes> {
    // Only the second read of `a` is swapped. The fallback walk makes the third and fourth reads,
    // gets the right frame both times, and so the load succeeds.
    if (id == a.id && ++reads_of_a == 2) {
      return other.raw;
    }
    return fickle.reader()(id);
  };
  auto swapped = Load(genesis_.raw, swap, std::vector{b.id}, 0);
  ASSERT_TRUE(swapped.ok()) << swapped.error().Message();
  EXPECT_FALSE(swapped->Has(other.id));
  EXPECT_EQ(swapped->StateOf(b.id), State::kAccepted);
}

// Rejection is a state inside a loaded ledger, not a load error. The child is signed by root but
// still falls with its rejected parent, which leaves `good` as the only head.
TEST_F(LoadTest, UnauthorisedEventsLoadAsRejected) {
  Key stranger = NewKey();
  event::Signed bad = Stored(Write(After({genesis_.id}), stranger, "home"));
  event::Signed child = Stored(Write(After({bad.id}), root_, "home"));
  event::Signed good = Stored(Write(After({genesis_.id}), root_, "home"));
  auto led = Load(genesis_.raw, store_.reader(), std::vector{child.id, good.id});
  ASSERT_TRUE(led.ok()) << led.error().Message();
  EXPECT_EQ(led->StateOf(bad.id), State::kRejected);
  EXPECT_EQ(led->StateOf(child.id), State::kRejected);
  EXPECT_EQ(led->Heads(), std::vector{good.id});
}

TEST_F(LoadTest, MissingObjectsNameTheReference) {
  event::Signed a = Stored(Write(After({genesis_.id}), root_, "a"));
  event::Signed b = Stored(Write(After({a.id}), root_, "b"));
  store_.Drop(a.id);
  EXPECT_EQ(BothFail({b.id}),
            "the reference names " + a.id.Short() + ", which is not there: not found");
  frame::ID nowhere = frame::Hash(base::ToBytes("nowhere"));
  EXPECT_EQ(BothFail({nowhere}),
            "the reference names " + nowhere.Short() + ", which is not there: not found");
}

TEST_F(LoadTest, FailuresGiveTheErrorsOfTheOneByOneWalk) {
  // A long history with one bad signature deep inside and a second, later
  // discovered event that does not parse at all: the first in discovery
  // order wins, whichever check finds it.
  std::vector<event::Signed> chain;
  frame::ID parent = genesis_.id;
  // Each event names the one before it, so discovery runs from index 599 down and meets 400 before
  // 100.
  for (int i = 0; i < 600; ++i) {
    chain.push_back(Stored(Write(After({parent}), root_, "home")));
    parent = chain.back().id;
  }
  store_.PutRaw(chain[400].id, FlipLastBit(chain[400].raw));
  store_.PutRaw(chain[100].id, base::Bytes{'n', 'o', 'p', 'e'});
  std::string err = BothFail({chain.back().id});
  EXPECT_EQ(err, "event " + chain[400].id.Short() + ": event: signature does not verify");

  // With 400 whole again the walk gets past it and reaches the unparsable frame at 100.
  store_.Put(chain[400]);
  err = BothFail({chain.back().id});
  EXPECT_EQ(err, "event " + chain[100].id.Short() + ": frame: shorter than minimum");
}

TEST_F(LoadTest, BytesReadForAnIdentifierMustHashToIt) {
  // A valid event's frame where another should be: both events verify, but
  // the bytes are not the event that was asked for.
  event::Signed a = Stored(Write(After({genesis_.id}), root_, "a"));
  event::Signed b = Stored(Write(After({a.id}), root_, "b"));
  event::Signed other = Write(After({genesis_.id}), root_, "other");
  store_.PutRaw(a.id, other.raw);
  EXPECT_EQ(BothFail({b.id}),
            "event " + a.id.Short() + ": the bytes read for it are those of " + other.id.Short());
}

// The first read discovers `a` and the second, made to add it, fails. The message carries no
// "event" prefix.
TEST_F(LoadTest, OneByOneReturnsAFailedSecondReadUnchanged) {
  event::Signed a = Stored(Write(After({genesis_.id}), root_, "a"));
  store_.fail_second_read_ = true;
  auto led = loadOneByOne(genesis_.raw, store_.reader(), std::vector{a.id});
  ASSERT_FALSE(led.ok());
  EXPECT_EQ(led.error().Message(), "second read failed");
}

TEST_F(LoadTest, AGrantedHistoryLoadsTheSameAsOneByOne) {
  Key alice = NewKey();
  event::Signed g = Stored(GrantTo(After({genesis_.id}), root_, alice, "home"));
  frame::ID parent = g.id;
  for (int i = 0; i < 500; ++i) {
    // The first "work" write is at i = 6, outside the grant for "home". It is rejected along with
    // everything after it, since each later write descends from it; only i = 0 to 5 are accepted.
    parent = Stored(Write(After({parent}, g.id), alice, i % 7 == 6 ? "work" : "home")).id;
  }
  auto quick = Load(genesis_.raw, store_.reader(), std::vector{parent});
  auto slow = loadOneByOne(genesis_.raw, store_.reader(), std::vector{parent});
  ASSERT_TRUE(quick.ok() && slow.ok());
  EXPECT_EQ(quick->Order(), slow->Order());
  EXPECT_EQ(quick->Tally().rejected, slow->Tally().rejected);
  EXPECT_EQ(quick->Tally().accepted, 8u);  // genesis, grant, the six writes before "work"
}

}  // namespace
}  // namespace velt::ledger
