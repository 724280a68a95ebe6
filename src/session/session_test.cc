/*
 * Exercises a session over a carrier whose root key lies in a file beside it, from opening through
 * signing and offering events to reopening. The suite makes one carrier on disk and the tests
 * share it, each through a Live of its own, so what one test records the next one finds. The first
 * test counts on seeing only the genesis and the device grant, so it has to run before the notes
 * are added. Tests that reopen call Close first, then read back what reached the disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "crypto/ed25519.h"
#include "event/names.h"
#include "keys/key_file.h"
#include "session/init.h"
#include "session/live.h"
#include "session/record.h"

namespace velt::session {
namespace {

namespace fs = std::filesystem;

// A cold carrier, made as init makes one.
class ColdSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a string that can be
    // changed.
    std::string tmpl = (fs::temp_directory_path() / "velt-session-XXXXXX").string();
    dir_ = new std::string(mkdtemp(tmpl.data()));
    // The root key file is put next to the carrier folder "c", not inside it; that is what makes
    // the later "cold mode" messages come out.
    base::Result<Created> made =
        CreateLedger(*dir_ + "/c", base::AsBytes("correct horse"), "hello", *dir_ + "/root.key");
    ASSERT_TRUE(made.ok()) << made.error().Message();
    ASSERT_TRUE(EntrustDevice(*made).ok());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  Live Open() {
    auto s = Live::Open(*dir_ + "/c", base::AsBytes("correct horse"));
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return std::move(s).value();
  }
  // Builds and signs a note with a single parent but does not offer it, so a test can also make
  // one the ledger will reject. The authority is copied from the signer and stays empty for the
  // root key.
  static event::Signed Note(const Live& s, const frame::ID& parent, const keys::Signer& by) {
    event::Event e;
    e.carrier = s.led().Genesis();
    e.parents = {parent};
    e.authority = by.authority;
    e.address = "home";
    e.verb = "note";
    e.payload = base::ToBytes("hello");
    return event::SignFresh(std::move(e), by.key.view()).value();
  }
  static std::string* dir_;
};
std::string* ColdSession::dir_ = nullptr;

TEST_F(ColdSession, HoldsTheGenesisAndTheDeviceGrantOnMain) {
  Live s = Open();
  EXPECT_EQ(s.led().Tally().accepted, 2u);
  std::vector<frame::ID> heads = s.led().Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(s.BranchHead("main"), heads);
  // A branch without a reference answers with the genesis, not with an empty list.
  EXPECT_EQ(s.BranchHead("never-made"), std::vector{s.led().Genesis()});
  std::vector<std::string> names = s.car().keyring().Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"authority:device", "key:device"}));
}

TEST_F(ColdSession, SignsWithTheDeviceKeyOrTheRootKeyFileButNothingElse) {
  Live s = Open();
  // An empty name asks for the root key just as "root" does, so both give the same message.
  EXPECT_EQ(s.ChooseSigner({"", ""}).error().Message(),
            "root key is not in this carrier (cold mode); pass --root-key FILE");
  EXPECT_EQ(s.ChooseSigner({"root", ""}).error().Message(),
            "root key is not in this carrier (cold mode); pass --root-key FILE");
  EXPECT_EQ(s.ChooseSigner({"ghost", ""}).error().Message(),
            "key \"ghost\" is not in this carrier");

  auto device = s.ChooseSigner({"device", ""});
  ASSERT_TRUE(device.ok()) << device.error().Message();
  // Nothing has been added since the device was entrusted, so the only head is still the grant
  // itself. This has to be checked before the note below moves the head.
  EXPECT_EQ(device->authority, s.led().Heads()[0]);
  event::Signed by_device = Note(s, s.BranchHead("main")[0], *device);
  // Offer returns an error that is false when the event was taken, hence ASSERT_FALSE for success.
  ASSERT_FALSE(s.Offer(by_device, "main"));
  EXPECT_EQ(s.car().refs().Get("main").value(), by_device.id);

  auto root = s.ChooseSigner({"device", *dir_ + "/root.key"});  // the key file wins
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_FALSE(root->authority.has_value());
  event::Signed by_root = Note(s, by_device.id, *root);
  ASSERT_FALSE(s.Offer(by_root, "main"));

  std::string other = *dir_ + "/other.key";
  fs::remove(other);
  ASSERT_FALSE(keys::writeKeyFile(other, crypto::Ed25519Generate().value().view()));
  EXPECT_EQ(s.ChooseSigner({"", other}).error().Message(),
            "key file is not this ledger's root key");

  // Reloaded, the ledger holds both new events.
  s.Close();
  EXPECT_EQ(Open().led().StateOf(by_root.id), ledger::State::kAccepted);
}

TEST_F(ColdSession, RejectedEventsAreNeitherStoredNorReferenced) {
  Live s = Open();
  frame::ID head = s.car().refs().Get("main").value().value();
  // With no authority this signer has the shape of the root signer, but its key is another one, so
  // the ledger finds no grant for it.
  keys::Signer stranger{crypto::Ed25519Generate().value(), std::nullopt};
  event::Signed bad = Note(s, head, stranger);
  EXPECT_EQ(s.Offer(bad, "main").Message(), "event rejected; not stored: key without a grant");
  EXPECT_EQ(s.car().refs().Get("main").value(), head);
  EXPECT_TRUE(base::Is(s.car().objects().Get(bad.id).error(), carrier::kNotFound));
}

// The new key is sealed into the keyring before its grant is recorded; a
// grant the ledger refuses takes it out again, also from velt.json.
TEST_F(ColdSession, AGrantTheLedgerRefusesLeavesNoKeyBehind) {
  Live s = Open();
  const frame::ID head = s.car().refs().Get("main").value().value();
  keys::Signer stranger{crypto::Ed25519Generate().value(), std::nullopt};
  base::Result<Recorded> granted = Entrust(s, "phone", event::Grant{}, stranger, "main");
  ASSERT_FALSE(granted.ok());
  EXPECT_TRUE(base::Is(granted.error(), kRejected)) << granted.error().Message();
  // Run on the live session and again on a reopened one, so both the keyring in memory and the one
  // written to disk are checked.
  auto holdsNoPhone = [&](const Live& now) {
    EXPECT_FALSE(now.car().keyring().Get("key:phone").has_value());
    EXPECT_FALSE(now.car().keyring().Get("authority:phone").has_value());
    EXPECT_EQ(now.refs().at("main"), head);
  };
  holdsNoPhone(s);
  s.Close();
  holdsNoPhone(Open());
}

TEST_F(ColdSession, AKeyWithoutItsAuthorityCannotSign) {
  Live s = Open();
  // Only the authority entry goes; "key:device" stays, so the failure below is about the missing
  // authority and not a missing key.
  ASSERT_FALSE(s.car().keyring().Forget(base::AsBytes("correct horse"), {"authority:device"}));
  EXPECT_EQ(s.ChooseSigner({"device", ""}).error().Message(),
            "no authority recorded for key \"device\"");
  std::map<std::string, base::Secret> back;
  // Puts the forgotten entry back, since the carrier outlives this test; the authority is the ID
  // of the device's grant, as text.
  back.emplace("authority:device", base::Secret(base::AsBytes(s.led().ActiveGrants()[0].String())));
  ASSERT_FALSE(s.car().keyring().Set(base::AsBytes("correct horse"), back));
}

}  // namespace
}  // namespace velt::session
