/*
 * Tests payload previews, then sessions on a cold carrier. The carrier is made once for the suite
 * by the real init command, and its tests share it, so events committed by one are still there for
 * the next. Each test opens its own session on it. Order therefore matters: the first session test
 * counts the events of a fresh carrier.
 */
#include "cli/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/commands.h"
#include "cli/keyfile.h"
#include "cli/preview.h"
#include "crypto/ed25519.h"
#include "event/names.h"

namespace velt::cli {
namespace {

namespace fs = std::filesystem;

// The cases pin the limits: 40 characters stay whole and 41 are cut, a tab or carriage return
// forces hex although a line feed does not, and valid multi-byte letters remain text.
TEST(Preview, ShowsTextAndTurnsAnythingElseIntoBytes) {
  struct Case {
    std::string payload, want;
  } cases[] = {
      {"", ""},
      {"two\nwords", "two words"},
      {"a\tb", "<3 bytes> 610962"},
      {"a\rb", "<3 bytes> 610d62"},
      {std::string(16, '\x01'), "<16 bytes> 010101010101010101010101..."},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::string(40, 'x') + "..."},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"abc\xe2\x80\xae", "<6 bytes> 616263e280ae"},
      {"\xef\xbf\xbd", "<3 bytes> efbfbd"},
      {"\xff", "<1 bytes> ff"},
      {"x\x7f", "<2 bytes> 787f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(preview(base::AsBytes(c.payload)), c.want);
  }
  std::string accents;
  for (int i = 0; i < 41; ++i) {
    accents += "\xc3\xa9";
  }
  // The cut counts characters, not bytes: 40 two-byte letters keep 80 bytes, where a cut at 40
  // bytes would leave only 20 letters.
  EXPECT_EQ(preview(base::AsBytes(accents)), accents.substr(0, 80) + "...");
}

// A cold carrier made by the init command itself.
class ColdSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // runInit then finds its passphrase in the environment and does not prompt on a terminal.
    setenv("VELT_PASSPHRASE", "correct horse", 1);
    std::string tmpl = (fs::temp_directory_path() / "velt-session-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of `tmpl`.
    dir_ = new std::string(mkdtemp(tmpl.data()));
    ::testing::internal::CaptureStdout();
    base::Error err = runInit({*dir_ + "/c", "--message", "hello", "--cold", *dir_ + "/root.key"});
    ::testing::internal::GetCapturedStdout();
    // A base::Error tests true when it holds an error, so ASSERT_FALSE means success here and in
    // the tests below.
    ASSERT_FALSE(err) << err.Message();
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    unsetenv("VELT_PASSPHRASE");
  }
  Session Open() {
    auto s = openSession(*dir_ + "/c", base::AsBytes("correct horse"));
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return std::move(s).value();
  }
  // Builds and signs an event on top of `parent` but does not store it; the caller commits it. The
  // signer's authority goes into the event, and stays empty for the root key.
  static event::Signed Note(const Session& s, const frame::ID& parent, const Session::Signer& by) {
    event::Event e;
    e.carrier = s.led.Genesis();
    e.parents = {parent};
    e.authority = by.authority;
    e.address = "home";
    e.verb = "note";
    e.payload = base::ToBytes("hello");
    return event::SignFresh(std::move(e), by.key.view()).value();
  }
  // Made in set-up and deleted in tear-down, so no static string object has to be destroyed at
  // program exit.
  static std::string* dir_;
};
std::string* ColdSession::dir_ = nullptr;

TEST_F(ColdSession, HoldsTheGenesisAndTheDeviceGrantOnMain) {
  Session s = Open();
  // The genesis and the device's grant. This count holds only while no other test has committed to
  // the shared carrier.
  EXPECT_EQ(s.led.Tally().accepted, 2u);
  std::vector<frame::ID> heads = s.led.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(s.branchHead("main").value(), heads);
  // A branch that does not exist yet answers with the genesis, so a first commit on it has a
  // parent.
  EXPECT_EQ(s.branchHead("never-made").value(), std::vector{s.led.Genesis()});
  std::vector<std::string> names = s.car.SecretNames();
  std::sort(names.begin(), names.end());
  // No root entry is present, which is what makes the carrier cold.
  EXPECT_EQ(names, (std::vector<std::string>{"authority:device", "key:device"}));
}

TEST_F(ColdSession, SignsWithTheDeviceKeyOrTheRootKeyFileButNothingElse) {
  Session s = Open();
  // An empty name and "root" ask for the same key and get the same error; an unknown name gets
  // another.
  EXPECT_EQ(s.signer("", "").error().Message(),
            "root key is not in this carrier (cold mode); pass --root-key FILE");
  EXPECT_EQ(s.signer("root", "").error().Message(),
            "root key is not in this carrier (cold mode); pass --root-key FILE");
  EXPECT_EQ(s.signer("ghost", "").error().Message(), "key \"ghost\" is not in this carrier");

  auto device = s.signer("device", "");
  ASSERT_TRUE(device.ok()) << device.error().Message();
  // The grant is the only head until something is committed on top of it, so this comparison has
  // to come before the first commit.
  EXPECT_EQ(device->authority, s.led.Heads()[0]);
  event::Signed by_device = Note(s, s.branchHead("main").value()[0], *device);
  ASSERT_FALSE(s.commit(by_device, "main"));
  EXPECT_EQ(s.car.Ref("main").value(), by_device.id);

  auto root = s.signer("device", *dir_ + "/root.key");  // the key file wins
  ASSERT_TRUE(root.ok()) << root.error().Message();
  // The root key signs as the owner and needs no grant, so its signer has no authority.
  EXPECT_FALSE(root->authority.has_value());
  event::Signed by_root = Note(s, by_device.id, *root);
  ASSERT_FALSE(s.commit(by_root, "main"));

  std::string other = *dir_ + "/other.key";
  // writeKeyFile refuses an existing path, so a leftover file is removed first.
  fs::remove(other);
  ASSERT_FALSE(writeKeyFile(other, crypto::Ed25519Generate().value().view()));
  EXPECT_EQ(s.signer("", other).error().Message(), "key file is not this ledger's root key");

  // Reloaded, the ledger holds both new events.
  s.Close();
  // A new session has to find the event on disk, which shows that commit stored it and did not
  // only update the open ledger.
  EXPECT_EQ(Open().led.StateOf(by_root.id), ledger::State::kAccepted);
}

TEST_F(ColdSession, RejectedEventsAreNeitherStoredNorReferenced) {
  Session s = Open();
  frame::ID head = s.car.Ref("main").value().value();
  // A fresh key with no grant: its signature is valid, so the rejection comes from its lack of
  // authority.
  Session::Signer stranger{crypto::Ed25519Generate().value(), std::nullopt};
  event::Signed bad = Note(s, head, stranger);
  EXPECT_EQ(s.commit(bad, "main").Message(), "event rejected; not stored");
  // The branch and the object store are checked separately, since either could have changed
  // without the other.
  EXPECT_EQ(s.car.Ref("main").value(), head);
  EXPECT_TRUE(base::Is(s.car.Get(bad.id).error(), carrier::kNotFound));
}

TEST_F(ColdSession, AKeyWithoutItsAuthorityCannotSign) {
  Session s = Open();
  // Removes only the authority and leaves key:device, so the error must come from the missing
  // grant and not from a missing key.
  ASSERT_FALSE(s.car.ForgetSecrets(base::AsBytes("correct horse"), {"authority:device"}));
  EXPECT_EQ(s.signer("device", "").error().Message(), "no authority recorded for key \"device\"");
  // Puts the entry back for the other tests on this carrier. The device's grant is the only active
  // one, so index 0 is the right id.
  std::map<std::string, base::Secret> back;
  back.emplace("authority:device", base::Secret(base::AsBytes(s.led.ActiveGrants()[0].String())));
  ASSERT_FALSE(s.car.SetSecrets(base::AsBytes("correct horse"), back));
}

}  // namespace
}  // namespace velt::cli
