/*
 * Plants conflict copies of branch references on disk and checks which heads become parents of the
 * next event and which copy files are gone after it. The fixture stores a genesis with main on it,
 * note grows branches through Record, and conflict puts a copy beside a reference. A head that is
 * to be joined must first be recorded on another branch, so that the ledger has it.
 */
#include "session/copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "carrier/carrier_test_util.h"
#include "ledger/ledger_test_util.h"
#include "session/record.h"

namespace velt::session {
namespace {

namespace fs = std::filesystem;
namespace lt = ledger::testing;
using carrier::testing::FilesBelow;

constexpr std::string_view kPass = "copies of references";

// A carrier whose ledger has its genesis on "main".
class CopiesTest : public carrier::testing::CarrierTest {
 protected:
  // The genesis is stored before main is set, so the reference does not name an object that is not
  // there. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    CarrierTest::SetUp();
    root_ = lt::NewKey();
    genesis_ = lt::Genesis(root_);
    std::map<std::string, base::Secret> keyring;
    keyring.emplace("root", base::Secret(root_.priv));
    auto car =
        carrier::Carrier::Create(Store(), carrier::testing::Pass(kPass), genesis_.id, keyring, 1);
    ASSERT_TRUE(car.ok());
    ASSERT_FALSE(car->objects().Put(genesis_.raw).err);
    ASSERT_FALSE(car->refs().Set(carrier::BranchName::Main(), genesis_.id));
  }
  Live open() {
    base::Result<Live> live = Live::Open(dir_, carrier::testing::Pass(kPass));
    EXPECT_TRUE(live.ok()) << live.error().Message();
    return std::move(live).value();
  }
  keys::Signer root() const { return keys::Signer{base::Secret(root_.priv), std::nullopt}; }
  // With no parents given, Record takes the branch's heads; {genesis_.id} makes an event beside
  // main's notes instead of on them.
  frame::ID note(Live& s, const std::string& branch, std::vector<frame::ID> parents = {}) {
    base::Result<Recorded> done =
        s.Record(root(), Draft{"home", "note", {}, branch, std::move(parents)});
    EXPECT_TRUE(done.ok()) << done.error().Message();
    return done->event.id;
  }
  // Leaves a conflict copy of the reference `branch` holding `theirs`, as
  // a sync engine would; the reference itself is as it was.
  std::string conflict(Live& s, const std::string& branch, const frame::ID& theirs) {
    // The branch must have a reference already: its head is read here and put back at the end.
    const frame::ID ours = s.refs().at(branch);
    EXPECT_FALSE(s.car().refs().Drop(branch));
    // The reference's file is found by listing without it, then with it; the one name added is the
    // file. set_difference needs both listings sorted.
    std::vector<std::string> before = FilesBelow(dir_ + "/.velt/refs");
    EXPECT_FALSE(s.car().refs().Set(carrier::BranchName::Check(branch).value(), theirs));
    std::vector<std::string> after = FilesBelow(dir_ + "/.velt/refs");
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u);
    // The counter closes the digits, 120000 for the first copy and 120001 for the second, because
    // copy_file fails on a name that exists.
    std::string copy = ".velt/refs/" + added[0] + ".sync-conflict-20261215-12000" +
                       std::to_string(copies_++) + "-ABCDEFG";
    fs::copy_file(dir_ + "/.velt/refs/" + added[0], dir_ + "/" + copy);
    EXPECT_FALSE(s.car().refs().Set(carrier::BranchName::Check(branch).value(), ours));
    return copy;
  }

  lt::Key root_;
  event::Signed genesis_;
  int copies_ = 0;
};

TEST_F(CopiesTest, AWriteTakesEveryHeadOfItsBranchAndDropsTheCopiesItJoined) {
  Live s = open();
  const frame::ID ours = note(s, "main");
  // Another device's head, held here on a branch of its own so the ledger
  // has it loaded.
  const frame::ID theirs = note(s, "side", {genesis_.id});
  std::string joined = conflict(s, "main", theirs);
  // The branch's head already reaches the genesis, so this copy adds no parent, yet its file goes
  // too, since the new event reaches it.
  std::string behind = conflict(s, "main", genesis_.id);
  // A copy naming an event that is not here stays for a later write.
  const frame::ID absent = frame::Hash(base::AsBytes("not arrived"));
  std::string waiting = conflict(s, "main", absent);

  base::Result<std::vector<frame::ID>> heads = BranchHeads(s, "main");
  ASSERT_TRUE(heads.ok()) << heads.error().Message();
  // Both notes stand on the genesis and neither reaches the other, so both stay, in the ascending
  // order BranchHeads gives.
  std::vector<frame::ID> both{ours, theirs};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(*heads, both);

  base::Result<Recorded> done = s.Record(root(), Draft{"home", "note", {}, "main", {}});
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(done->event.event.parents, both);
  EXPECT_EQ(s.refs().at("main"), done->event.id);
  EXPECT_FALSE(fs::exists(dir_ + "/" + joined));
  EXPECT_FALSE(fs::exists(dir_ + "/" + behind));
  EXPECT_TRUE(fs::exists(dir_ + "/" + waiting));
  base::Result<carrier::Refs::CopyList> left = s.car().refs().Copies();
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->heads.at("main").size(), 1u);
  EXPECT_EQ(left->heads.at("main")[0].id, absent);
}

// The copy's head is a child of main's, so main's own head is dropped from the list and the new
// event has one parent, not two.
TEST_F(CopiesTest, ACopysHeadThatReachesTheBranchsHeadTakesItsPlace) {
  Live s = open();
  const frame::ID ours = note(s, "main");
  const frame::ID ahead = note(s, "side", {ours});
  std::string copy = conflict(s, "main", ahead);
  EXPECT_EQ(BranchHeads(s, "main").value(), std::vector<frame::ID>{ahead});
  base::Result<Recorded> done = s.Record(root(), Draft{"home", "note", {}, "main", {}});
  ASSERT_TRUE(done.ok()) << done.error().Message();
  EXPECT_EQ(done->event.event.parents, std::vector<frame::ID>{ahead});
  EXPECT_FALSE(fs::exists(dir_ + "/" + copy));
}

TEST_F(CopiesTest, ABranchWithoutCopiesKeepsItsOneHead) {
  Live s = open();
  const frame::ID ours = note(s, "main");
  const frame::ID side = note(s, "side", {genesis_.id});
  // This copy is of side's reference, so it has no say in main's heads, though it holds main's own
  // head.
  conflict(s, "side", ours);
  EXPECT_EQ(BranchHeads(s, "main").value(), std::vector<frame::ID>{ours});
  base::Result<Recorded> done = s.Record(root(), Draft{"home", "note", {}, "main", {}});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->event.event.parents, std::vector<frame::ID>{ours});
  // The new event reaches this head, but only copies of the branch written to are looked at, so
  // side's copy stays.
  EXPECT_EQ(s.car().refs().Copies()->heads.at("side")[0].id, ours);
  EXPECT_EQ(s.refs().at("side"), side);
}

TEST_F(CopiesTest, EveryActThatRecordsOnABranchJoinsItsCopies) {
  // A grant, recorded through Entrust's build and commit, absorbs the copy.
  {
    Live s = open();
    note(s, "main");
    const frame::ID theirs = note(s, "side", {genesis_.id});
    std::string copy = conflict(s, "main", theirs);
    base::Result<Recorded> granted = Entrust(s, "phone", event::Grant{}, root(), "main");
    ASSERT_TRUE(granted.ok()) << granted.error().Message();
    EXPECT_TRUE(std::ranges::count(granted->event.event.parents, theirs) == 1);
    EXPECT_FALSE(fs::exists(dir_ + "/" + copy));
  }
  // A merge takes every head of both branches, copies included, keeps the
  // destination's own head a parent, and absorbs the copies of both.
  {
    Live s = open();
    const frame::ID main_head = s.refs().at("main");
    // Side's second note and the grant at main's head are both children of side's first note, so
    // neither reaches the other. With the two notes made on the genesis below, that gives four
    // separate heads.
    const frame::ID side_head = note(s, "side");
    const frame::ID side_other = note(s, "other", {genesis_.id});
    const frame::ID main_other = note(s, "third", {genesis_.id});
    std::string side_copy = conflict(s, "side", side_other);
    std::string main_copy = conflict(s, "main", main_other);
    base::Result<Recorded> merged = Merge(s, root(), "main", "side");
    ASSERT_TRUE(merged.ok()) << merged.error().Message();
    std::vector<frame::ID> parents = merged->event.event.parents;
    // Counting leaves the order open, while a head left out (0) or named twice (2) fails.
    for (const frame::ID& head : {main_head, side_head, side_other, main_other}) {
      EXPECT_EQ(std::ranges::count(parents, head), 1) << head.Short();
    }
    EXPECT_EQ(s.refs().at("main"), merged->event.id);
    // The merge moves only its destination: side keeps its head though its copy is gone.
    EXPECT_EQ(s.refs().at("side"), side_head);
    EXPECT_FALSE(fs::exists(dir_ + "/" + side_copy));
    EXPECT_FALSE(fs::exists(dir_ + "/" + main_copy));
  }
}

}  // namespace
}  // namespace velt::session
