/*
 * Checks what covenants disclose to a peer and the exact text of the bundle file. A test grows a
 * fresh signed ledger event by event, with shares for one peer, then compares the disclosed and
 * withheld IDs with the events it added. Parents are passed explicitly, because the shape of the
 * history decides what is withheld. The last test writes into a temporary folder and also checks
 * the file's mode and the refusal to overwrite.
 */
#include "bundle/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "covenant/covenant.h"
#include "event/grant.h"
#include "ledger/ledger_test_util.h"

namespace velt::bundle {
namespace {

using ledger::testing::Key;
using ledger::testing::NewKey;

// A small ledger with two lines of history, covenants for one peer, and a
// grantee writing under its grant.
class Bundles : public ::testing::Test {
 protected:
  // `genesis_` is signed with `root_`, so `root_` must stay declared before it: members are
  // initialised in declaration order.
  Bundles() : root_(NewKey()), genesis_(ledger::testing::Genesis(root_)) {
    led_.emplace(ledger::Ledger::New(genesis_.raw).value());
  }
  event::Signed Add(const Key& by, std::vector<frame::ID> parents, const std::string& address,
                    const std::string& verb, base::Bytes payload,
                    std::optional<frame::ID> authority = std::nullopt) {
    event::Event e;
    e.carrier = genesis_.id;
    e.parents = std::move(parents);
    e.authority = authority;
    e.address = address;
    e.verb = verb;
    e.payload = std::move(payload);
    event::Signed s = ledger::testing::Sign(std::move(e), by);
    ledger::Ledger::Added added = led_->Add(s.raw);
    // An event that is not accepted fails the test here but does not stop it, as ASSERT_EQ cannot
    // be used in a function that returns a value.
    EXPECT_EQ(added.state, ledger::State::kAccepted) << added.err.Message();
    return s;
  }
  event::Signed Note(const frame::ID& parent, const std::string& address) {
    return Add(root_, {parent}, address, "note", base::ToBytes(address));
  }
  // With neither scope nor room the share covers the whole ledger; a room alone narrows it to that
  // one event.
  event::Signed ShareWith(const frame::ID& parent, std::string scope = "", frame::ID room = {}) {
    return Add(root_, {parent}, "peer", "peer.share",
               covenant::Share{peer_.pub, std::move(scope), {}, room}.Encode().value());
  }
  // A refusal is recorded as a test failure and yields an empty disclosure, so tests that expect
  // an error call Disclosable directly.
  Disclosure Of(frame::ID after = {}, std::string scope = "", WithPast past = WithPast::kNo) {
    base::Result<Disclosure> d = Disclosable(*led_, peer_.pub, after, scope, past);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.ok() ? *d : Disclosure{};
  }

  Key root_;
  Key peer_ = NewKey();
  event::Signed genesis_;
  std::optional<ledger::Ledger> led_;
};

TEST_F(Bundles, AWholeLedgerCovenantDisclosesEveryAcceptedEvent) {
  event::Signed a = Note(genesis_.id, "a");
  event::Signed share = ShareWith(a.id);
  Disclosure d = Of();
  EXPECT_EQ(d.disclosed, led_->Order());
  EXPECT_TRUE(d.withheld.empty());
  // With the current head held already, nothing is left to disclose.
  EXPECT_TRUE(Of(share.id).disclosed.empty());
}

TEST_F(Bundles, AScopeDisclosesItsAddressesAndNamesTheParentsItWithholds) {
  // The chain is genesis, b, a, a/x, ab, share. Scope "a" covers a and a/x but not ab, since a
  // scope matches whole path segments. b is withheld as the parent of a; genesis is not named,
  // because no disclosed event refers to it directly.
  event::Signed b = Note(genesis_.id, "b");
  event::Signed a = Note(b.id, "a");
  event::Signed deeper = Note(a.id, "a/x");
  event::Signed other = Note(deeper.id, "ab");
  ShareWith(other.id, "a");
  Disclosure d = Of();
  EXPECT_EQ(d.disclosed, (std::vector{a.id, deeper.id}));
  EXPECT_EQ(d.withheld, std::vector{b.id});
  // Held events are neither disclosed nor withheld; a narrower scope narrows.
  d = Of(a.id);
  // The parent of a/x is a, which the peer now holds, so no parent needs naming.
  EXPECT_EQ(d.disclosed, std::vector{deeper.id});
  EXPECT_TRUE(d.withheld.empty());
  EXPECT_EQ(Of({}, "a/x").disclosed, std::vector{deeper.id});
}

TEST_F(Bundles, ARoomDisclosesOneEventAndWithPastItsWholePast) {
  Key writer = NewKey();
  event::Grant g;
  g.subject = writer.pub;
  event::Signed grant = Add(root_, {genesis_.id}, "velt", "velt.grant", g.Encode().value());
  event::Signed side = Note(genesis_.id, "side");
  // The grant is both a parent and the authority of this event, yet it must be listed as withheld
  // once.
  event::Signed room =
      Add(writer, {side.id, grant.id}, "home", "note", base::ToBytes("the room"), grant.id);
  ShareWith(room.id, "", room.id);
  Disclosure d = Of();
  EXPECT_EQ(d.disclosed, std::vector{room.id});
  std::vector<frame::ID> withheld = {grant.id, side.id};
  // Neither side nor grant is an ancestor of the other, so the expected order is taken from the
  // ledger and not written down.
  std::sort(withheld.begin(), withheld.end(), [&](const frame::ID& x, const frame::ID& y) {
    std::vector<frame::ID> order = led_->Order();
    return std::find(order.begin(), order.end(), x) < std::find(order.begin(), order.end(), y);
  });
  EXPECT_EQ(d.withheld, withheld);
  // With its past: the room's ancestors come along, its grant among them (an
  // event is accepted only with its authority in its past): nothing is
  // withheld.
  d = Of({}, "", WithPast::kYes);
  EXPECT_EQ(d.disclosed, (led_->CausalPast(std::vector{room.id})));
  EXPECT_TRUE(d.withheld.empty());
}

TEST_F(Bundles, WithoutALiveCovenantNothingIsDisclosable) {
  event::Signed share = ShareWith(genesis_.id);
  Add(root_, {share.id}, "peer", "peer.unshare", covenant::Unshare{share.id}.Encode().value());
  EXPECT_TRUE(
      base::Is(Disclosable(*led_, peer_.pub, {}, "", WithPast::kNo).error(), kNoLiveCovenant));
  // The key is 31 bytes, one short, and is refused before covenants are looked at.
  EXPECT_EQ(Disclosable(*led_, base::Bytes(31, 1), {}, "", WithPast::kNo).error().Message(),
            "bundle: peer key size (31)");
}

TEST_F(Bundles, TheFileHoldsTheHaveLineThenEachEventAndIsNeverWrittenTwice) {
  event::Signed a = Note(genesis_.id, "a");
  ShareWith(a.id, "a");
  Disclosure d = Of();
  std::string dir = (std::filesystem::temp_directory_path() / "velt-bundle-XXXXXX").string();
  // mkdtemp writes the final name over the X's in `dir` itself.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  base::Result<std::string> path = Write(dir, peer_.pub, *led_, d.disclosed);
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, dir + "/velt-bundle-" + base::Hex(peer_.pub).substr(0, 12) + ".jsonl");
  std::ifstream f(*path);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), "{\"kind\":\"have\",\"ledger\":\"" + genesis_.id.String() +
                            "\",\"ids\":[\"" + a.id.String() + "\"]}\n{\"id\":\"" + a.id.String() +
                            "\",\"raw\":\"" + base::Hex(a.raw) + "\"}\n");
  struct stat st;
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second write has no events, so its text would be shorter; the unchanged size below shows
  // that the first file was kept.
  EXPECT_EQ(Write(dir, peer_.pub, *led_, {}).error().Message(),
            "the bundle " + *path + " already exists; I will not write over it");
  EXPECT_EQ(std::filesystem::file_size(*path), text.str().size());
  EXPECT_EQ(Encode(*led_, {}, a.id, "a/b").value(),
            "{\"kind\":\"have\",\"ledger\":\"" + genesis_.id.String() + "\",\"after\":\"" +
                a.id.String() + "\",\"scope\":\"a/b\",\"ids\":[]}\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velt::bundle
