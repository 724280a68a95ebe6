// Events that no command would store, put into a carrier directly, and how
// the commands judge them: a delegate's grants, a rejected event in the
// store, cold carriers signing with the device key and the root key file.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

#include "carrier/carrier.h"
#include "event/event.h"
#include "event/grant.h"
#include "keys/key_file.h"
#include "run.h"
#include "store/fs.h"

namespace velt::e2e {
namespace {

constexpr char kPass[] = "correct horse";

Options Pass() { return WithPassphrase(kPass); }

// Gives the first capture group, so the pattern needs one. No match gives an empty string, which
// callers catch by checking the length of the result.
std::string Match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// Each test gets its own temporary folder, and the carrier in it does not exist until the test
// runs init on dir_. Commands go through Run, while Inject writes to the same carrier behind their
// back.
class Judged : public ::testing::Test {
 protected:
  Outcome Run(std::vector<std::string> args) {
    // The carrier's folder goes right after the command word: {"log", "--long"} runs as "log DIR
    // --long". The list must hold at least that word.
    args.insert(args.begin() + 1, dir_);
    return Velt(args, Pass());
  }
  std::string FullId(const std::string& short_id) {
    // A short id is the first 8 hex digits of an id and the pattern adds the other 56, for 64 in
    // all.
    return Match(Run({"log", "--long"}).out, "(" + short_id + "[0-9a-f]{56})");
  }
  // Signs `e` with the key in `key_file` and stores it on `branch` without
  // asking the ledger.
  frame::ID Inject(event::Event e, const std::string& key_file, const std::string& branch) {
    auto key = keys::readKeyFile(key_file);
    // A function that returns a value cannot use ASSERT, so a failed step here is recorded without
    // ending the test.
    EXPECT_TRUE(key.ok());
    auto car = carrier::Carrier::Open(std::make_shared<store::FS>(dir_), base::AsBytes(kPass));
    EXPECT_TRUE(car.ok()) << car.error().Message();
    // The anchor has to be set before signing: what is stored is the signed form, and a later
    // change to the event would not be in it.
    e.carrier = car->Anchor();
    auto s = event::SignFresh(std::move(e), key->view());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    // The object is stored before the branch is pointed at it, so the reference does not name an
    // event the store lacks.
    EXPECT_FALSE(car->objects().Put(s->raw).err);
    EXPECT_FALSE(car->refs().Set(carrier::BranchName::Check(branch).value(), s->id));
    return s->id;
  }
  static event::Event GrantEvent(const frame::ID& parent, const frame::ID& authority,
                                 const std::string& scope) {
    // The subject is 32 filler bytes. Tests vary only the scope and what the event cites as its
    // parent and authority.
    event::Grant g;
    g.subject = base::Bytes(32, 9);
    g.scope = scope;
    event::Event e;
    e.parents = {parent};
    e.authority = authority;
    e.address = "velt";
    e.verb = "velt.grant";
    e.payload = g.Encode().value();
    return e;
  }
  TempDir tmp_;
  // Declared after tmp_ because members are initialized in that order and this one is built from
  // it.
  std::string dir_ = tmp_ / "c";
};

TEST_F(Judged, ADelegateGrantsInsideItsGrantOnlyAndRejectedEventsFailVerify) {
  ASSERT_EQ(Velt({"init", dir_, "--message", "m"}, Pass()).status, 0);
  std::string grant = FullId(Match(
      Run({"grant", "--to", "alice", "--scope", "home", "--delegate"}).out, "grant ([0-9a-f]{8})"));
  ASSERT_EQ(grant.size(), 64u);
  std::string alice_key = tmp_ / "alice.key";
  // Inject signs with a key file, so alice's key has to leave the keyring first.
  ASSERT_EQ(Run({"keys", "--export", "alice", "--out", alice_key}).status, 0);
  frame::ID grant_id = frame::ParseID(grant).value();

  // "home/kitchen" lies inside the "home" that alice was given with --delegate, so this grant
  // counts: genesis, alice's grant and this one make the 3 accepted below.
  frame::ID narrow = Inject(GrantEvent(grant_id, grant_id, "home/kitchen"), alice_key, "narrow");
  Outcome ok = Run({"verify"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("events    3 accepted, 0 rejected, 0 pending"), std::string::npos);
  EXPECT_NE(ok.out.find(narrow.Short()), std::string::npos);  // an active grant

  // An empty scope reaches beyond "home", though the key and the cited authority are the same as
  // before. The accepted count stays at 3, so one bad event does not spoil the others.
  frame::ID wide = Inject(GrantEvent(grant_id, grant_id, ""), alice_key, "wide");
  Outcome bad = Run({"verify"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("events    3 accepted, 1 rejected, 0 pending\n"), std::string::npos)
      << bad.out;
  EXPECT_EQ(bad.err, "error: ledger contains rejected events\n");
  EXPECT_NE(
      bad.out.find("rejected  " + wide.Short() + "  a grant beyond what its granter may pass on\n"),
      std::string::npos)
      << bad.out;
  // The rejected event is still in the store with a branch pointing at it, yet log leaves it out,
  // and the branch command refuses what Inject did by setting the reference directly.
  EXPECT_EQ(Run({"log"}).out.find(wide.Short()), std::string::npos);
  EXPECT_EQ(Run({"branch", "--create", "x", "--at", wide.String()}).err,
            "error: a branch may only point at an accepted event\n");
}

TEST_F(Judged, ColdCarrierSignsWithTheDeviceKeyOrTheRootKeyFile) {
  std::string root_key = tmp_ / "root.key";
  ASSERT_EQ(Velt({"init", dir_, "--message", "m", "--cold", root_key}, Pass()).status, 0);
  // Every hint names a flag that works here.
  EXPECT_EQ(Run({"write", "--address", "home", "--message", ""}).err,
            "error: root key is not in this carrier (cold mode); pass --root-key FILE, or --key "
            "device\n");
  EXPECT_EQ(
      Run({"write", "--address", "home", "--message", "as root", "--root-key", root_key}).status,
      0);
  // Unlike the hint for write above, this one does not offer the device key.
  EXPECT_EQ(Run({"grant", "--to", "bob"}).err,
            "error: root key is not in this carrier (cold mode); pass --root-key FILE\n");
  EXPECT_EQ(Run({"write", "--address", "home", "--message", "", "--key", "device"}).status, 0);
  Outcome granted = Run({"grant", "--to", "bob", "--root-key", root_key});
  EXPECT_EQ(granted.status, 0) << granted.err;
  std::string other_key = tmp_ / "other.key";
  // A well-formed root key of another ledger, to show that the file is compared with this ledger's
  // root and not merely read.
  ASSERT_EQ(Velt({"init", tmp_ / "other", "--message", "m", "--cold", other_key}, Pass()).status,
            0);
  EXPECT_EQ(Run({"grant", "--to", "eve", "--root-key", other_key}).err,
            "error: key file is not this ledger's root key\n");
  // No other branch has been created yet, so the first row is main's. Its id starts at column 17
  // and is 64 digits long; a change to the row's layout breaks this offset.
  std::string main_head = Run({"branch", "--long"}).out.substr(17, 64);
  EXPECT_EQ(Run({"branch", "--create", "side", "--at", main_head}).status, 0);
  // Gives side an event that main lacks, so that the merge has something to bring in.
  EXPECT_EQ(
      Run({"write", "--address", "work", "--message", "", "--key", "device", "--branch", "side"})
          .status,
      0);
  EXPECT_EQ(Run({"merge", "--from", "side", "--key", "device"}).status, 0);
  // The refused commands must not show in this count: a refusal that stored its event all the same
  // would change it.
  EXPECT_NE(Run({"verify"}).out.find("events    7 accepted, 0 rejected"), std::string::npos);
}

}  // namespace
}  // namespace velt::e2e
