#include "session/live.h"

#include <gtest/gtest.h>

#include <map>

#include "base/pool.h"
#include "carrier/carrier_test_util.h"
#include "ledger/ledger_test_util.h"
#include "load/read_ahead.h"
#include "store/fs.h"

namespace velt::session {
namespace {

namespace lt = ledger::testing;
using carrier::testing::FaultyStore;

constexpr std::string_view kPass = "live and let live";

// A carrier on a store that fails when told to, its genesis on "main", and
// another process's view of it.
class LiveTest : public carrier::testing::CarrierTest {
 protected:
  void SetUp() override {
    CarrierTest::SetUp();
    root_ = lt::NewKey();
    genesis_ = lt::Genesis(root_);
    store_ = std::make_shared<FaultyStore>(dir_);
    std::map<std::string, base::Secret> keyring;
    keyring.emplace("root", base::Secret(root_.priv));
    auto car =
        carrier::Carrier::Create(store_, carrier::testing::Pass(kPass), genesis_.id, keyring, 1);
    ASSERT_TRUE(car.ok());
    ASSERT_FALSE(car->objects().Put(genesis_.raw).err);
    ASSERT_FALSE(car->refs().Set(carrier::BranchName::Main(), genesis_.id));
  }
  Live open() {
    auto car = carrier::Carrier::Open(store_, carrier::testing::Pass(kPass));
    EXPECT_TRUE(car.ok());
    auto live = Live::Adopt(std::move(car).value());
    EXPECT_TRUE(live.ok()) << live.error().Message();
    return std::move(live).value();
  }
  carrier::Carrier outside() {
    return carrier::Carrier::Open(std::make_shared<store::FS>(dir_), carrier::testing::Pass(kPass))
        .value();
  }
  keys::Signer root() const { return keys::Signer{base::Secret(root_.priv), std::nullopt}; }
  // What a fresh load of the carrier holds, as counts.
  std::tuple<size_t, size_t, size_t> fresh() {
    carrier::Carrier car = outside();
    auto bodies = load::Bodies::New(car).value();
    auto loaded = load::LoadStore(car, bodies, load::Through::kEveryObject).value();
    EXPECT_TRUE(loaded.unsound.empty());
    ledger::Counts c = loaded.led.Tally();
    return {c.accepted, c.rejected, c.pending};
  }
  static std::tuple<size_t, size_t, size_t> counts(const Live& s) {
    ledger::Counts c = s.Stored();
    return {c.accepted, c.rejected, c.pending};
  }

  lt::Key root_;
  event::Signed genesis_;
  std::shared_ptr<FaultyStore> store_;
};

// A store write that fails after the ledger took the event leaves no
// accepted event the carrier lacks: nothing a later reference could name.
TEST_F(LiveTest, AFailedStoreLeavesNoPhantomEvent) {
  Live s = open();
  for (const char* failing : {".velt/objects", ".velt/refs"}) {
    SCOPED_TRACE(failing);
    store_->fail_writes_ = true;
    store_->fail_prefix_ = failing;
    base::Result<Recorded> done = s.Record(root(), Draft{"home", "note", {}, "main", {}});
    store_->fail_writes_ = false;
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(counts(s), fresh());
  }
  // The event stored before its reference failed to move is a head no
  // branch names; the next write on main takes it up.
  std::vector<frame::ID> heads = s.led().Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0], genesis_.id);
  EXPECT_EQ(s.Unnamed(), heads);
  base::Result<Recorded> after = s.Record(root(), Draft{"home", "note", {}, "main", {}});
  ASSERT_TRUE(after.ok()) << after.error().Message();
  EXPECT_EQ(after->event.event.parents, heads);
  EXPECT_EQ(counts(s), fresh());
  EXPECT_TRUE(s.Unnamed().empty());
}

// Another process moving a reference while this one loads is caught up by
// the next step, never left ahead of the ledger.
TEST_F(LiveTest, AWriteDuringTheLoadIsCaughtUpBeforeTheNextRecord) {
  event::Signed outside_note = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "away");
  bool wrote = false;
  store_->on_read_ = [&](std::string_view name) {
    if (!wrote && name.starts_with(".velt/objects")) {
      wrote = true;
      carrier::Carrier car = outside();
      ASSERT_FALSE(car.objects().Put(outside_note.raw).err);
      ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), outside_note.id));
    }
  };
  Live s = open();
  store_->on_read_ = nullptr;
  ASSERT_TRUE(wrote);
  base::Result<Recorded> done = s.Record(root(), Draft{"home", "note", {}, "main", {}});
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(done->event.event.parents, std::vector<frame::ID>{outside_note.id});
  EXPECT_EQ(counts(s), fresh());
}

// A pending event offered is held, not stored, until its parent arrives;
// then both are stored before any reference names them.
TEST_F(LiveTest, AnOfferedPendingEventIsStoredOnceItSettles) {
  Live s = open();
  event::Signed parent = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "a");
  event::Signed child = lt::Write({&genesis_, {parent.id}, std::nullopt}, root_, "b");
  EXPECT_TRUE(base::Is(s.Offer(child), kPending));
  EXPECT_TRUE(base::Is(outside().objects().Get(child.id).error(), carrier::kNotFound));
  EXPECT_EQ(std::get<2>(counts(s)), 0u);
  ASSERT_FALSE(s.Offer(parent));
  EXPECT_TRUE(outside().objects().Get(child.id).ok());
  ASSERT_FALSE(s.NameHeads("delivered"));
  EXPECT_EQ(s.refs().at("delivered"), child.id);
  EXPECT_EQ(counts(s), fresh());
}

// Two names trading heads cannot be moved one after the other without one
// head named by neither in between: a spare name holds it first, and goes
// once the trade is done.
TEST_F(LiveTest, NamesTradingHeadsNeverLeaveAHeadUnnamed) {
  Live s = open();
  event::Signed a = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "a");
  event::Signed b = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "b");
  ASSERT_FALSE(s.Offer(a));
  ASSERT_FALSE(s.Offer(b));
  std::vector<frame::ID> heads = s.led().Heads();
  ASSERT_EQ(heads.size(), 2u);
  ASSERT_FALSE(s.SetRef("main", heads[1]));
  ASSERT_FALSE(s.SetRef("main-2", heads[0]));

  ASSERT_FALSE(s.NameHeads("main"));
  std::map<std::string, frame::ID> refs = outside().refs().All().value();
  EXPECT_EQ(refs, (std::map<std::string, frame::ID>{{"main", heads[0]}, {"main-2", heads[1]}}));
  EXPECT_EQ(refs, s.refs());
}

// Numbered names left from a time of more heads go when what they name is
// reached otherwise, and stay when they alone reach it.
TEST_F(LiveTest, NumberedNamesPastTheHeadsGoOnlyWhenNothingIsLost) {
  Live s = open();
  event::Signed a = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "a");
  event::Signed b = lt::Write({&genesis_, {a.id}, std::nullopt}, root_, "b");
  ASSERT_FALSE(s.Offer(a));
  ASSERT_FALSE(s.Offer(b));
  ASSERT_FALSE(s.SetRef("delivered-4", a.id));  // in b's past
  ASSERT_FALSE(s.SetRef("delivered-7", genesis_.id));
  ASSERT_FALSE(s.SetRef("delivered-x", a.id));  // not a numbered name
  ASSERT_FALSE(s.NameHeads("delivered"));
  std::map<std::string, frame::ID> refs = outside().refs().All().value();
  EXPECT_EQ(refs, (std::map<std::string, frame::ID>{
                      {"delivered", b.id}, {"delivered-x", a.id}, {"main", genesis_.id}}));
}

// Reading ahead gives each event named, in turn, as the ledger would; an
// event it cannot read is left to the caller, and one left unread stops
// nothing.
TEST_F(LiveTest, ReadingAheadGivesTheEventsInTurn) {
  Live s = open();
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(
        s.Record(root(),
                 Draft{"home", "note", base::ToBytes("note " + std::to_string(i)), "main", {}})
            .ok());
  }
  std::vector<frame::ID> ids = s.led().Order();
  frame::ID never = lt::Write({&genesis_, {genesis_.id}, std::nullopt}, root_, "never").id;
  ids.insert(ids.begin() + 70, never);
  {
    load::ReadAhead ahead(s.car(), ids);
    for (const frame::ID& id : ids) {
      std::optional<event::Signed> got = ahead.Next();
      if (id == never) {
        EXPECT_FALSE(got.has_value());
        continue;
      }
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->raw, s.led().Body(id).value().raw);
    }
    EXPECT_FALSE(ahead.Next().has_value());
  }
  load::ReadAhead left(s.car(), ids);
  EXPECT_TRUE(left.Next().has_value());
}

// Enough objects to be read on the workers as well as the caller: a fresh
// load of every object holds each one, whichever task read it.
TEST_F(LiveTest, EveryObjectReadOnEveryCoreIsLoaded) {
  Live s = open();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(
        s.Record(root(), Draft{"home", "note", {}, i % 2 == 0 ? "main" : "other", {}}).ok());
  }
  EXPECT_EQ(fresh(), counts(s));
  EXPECT_EQ(std::get<0>(fresh()), 301u);
}

// A listing longer than the batches read ahead at once goes round the room
// they are kept in several times, every event still given in turn; one
// left part-way, with tasks still reading, ends without waiting for the
// rest.
TEST_F(LiveTest, ReadingAheadGoesOnPastWhatItHoldsAtOnce) {
  Live s = open();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(
        s.Record(root(), Draft{"home", "note", base::ToBytes(fmt::format("n{}", i)), "main", {}})
            .ok());
  }
  std::map<frame::ID, base::Bytes> raw;
  for (const frame::ID& id : s.led().Order()) {
    raw[id] = s.led().Body(id).value().raw;
  }
  // Three times the batches of 64 events held at once, and some.
  size_t held = (base::Tasks::Workers() + 1) * 4 * 64;
  std::vector<frame::ID> ids;
  while (ids.size() < 3 * held + 10) {
    for (const auto& [id, bytes] : raw) {
      ids.push_back(id);
    }
  }
  {
    load::ReadAhead ahead(s.car(), ids);
    for (size_t i = 0; i < ids.size(); ++i) {
      std::optional<event::Signed> got = ahead.Next();
      ASSERT_TRUE(got.has_value()) << i;
      ASSERT_EQ(got->raw, raw[ids[i]]) << i;
    }
    EXPECT_FALSE(ahead.Next().has_value());
  }
  load::ReadAhead left(s.car(), ids);
  for (size_t i = 0; i < held / 2; ++i) {
    ASSERT_TRUE(left.Next().has_value());
  }
}

}  // namespace
}  // namespace velt::session
