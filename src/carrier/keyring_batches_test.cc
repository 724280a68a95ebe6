// The keyring under sync: whichever velt.json a sync engine keeps, and
// whatever copies it makes, no key is lost.
#include <gtest/gtest.h>

#include "carrier/carrier.h"
#include "carrier/carrier_test_util.h"
#include "crypto/box.h"
#include "crypto/random.h"
#include "store/fs.h"

namespace velt::carrier {
namespace {

namespace fs = std::filesystem;
using testing::CarrierTest;
using testing::FilesBelow;
using testing::Keyring;
using testing::OpenAt;
using testing::OpenByHand;
using testing::OpenedByHand;
using testing::Pass;
using testing::SecretText;
using testing::Slurp;
using testing::Spit;

const std::string kPass = "correct horse";
const std::string kCopy = "velt.sync-conflict-20261215-120000-ABCDEFG.json";

class KeyringBatches : public CarrierTest {
 protected:
  // A second device: the carrier folder as it was synced to it.
  std::string Device() {
    std::string other = tmp_ + "/other";
    fs::copy(dir_, other, fs::copy_options::recursive);
    return other;
  }
  // Brings the keyring batches of `from` here, as a sync engine does: they never
  // conflict.
  void SyncBatches(const std::string& from) {
    fs::create_directories(dir_ + "/.velt/keys");
    for (const std::string& f : FilesBelow(from + "/.velt/keys")) {
      fs::copy_file(from + "/.velt/keys/" + f, dir_ + "/.velt/keys/" + f,
                    fs::copy_options::skip_existing);
    }
  }
  // The keyring velt.json itself holds now.
  std::vector<std::string> Held() const {
    OpenedByHand o = OpenByHand(dir_, kPass);
    std::vector<std::string> names;
    for (const auto& [name, value] : o.block.secrets) {
      names.push_back(name);
    }
    return names;
  }
  // velt.json's text sealed anew with `secrets` and `master` (its own when
  // none is given), to the passphrase key of `o`.
  std::string Sealed(const OpenedByHand& o, const std::map<std::string, base::Secret>& secrets,
                     const base::Secret* master = nullptr) const {
    Descriptor d = DecodeDescriptor(Slurp(DescriptorPath())).value();
    base::Secret block = EncodeSealedBlock(master ? *master : o.block.master, secrets);
    d.sealed = base::Base64(
        crypto::SealOnce(o.pass_key.view(), block.view(), base::AsBytes(d.anchor)).value());
    return EncodeDescriptor(d);
  }
};

TEST_F(KeyringBatches, WhicheverVeltJsonTheEngineKeepsEveryDevicesKeyStays) {
  Make(kPass, Keyring({{"root", "r"}}));
  std::string other = Device();
  ASSERT_FALSE(OpenAt(dir_).keyring().Set(Keyring({{"key:a", "ka"}, {"authority:a", "ga"}})));
  ASSERT_FALSE(OpenAt(other).keyring().Set(Keyring({{"key:b", "kb"}, {"authority:b", "gb"}})));
  // The engine kept the other device's velt.json, without a copy of this one.
  fs::copy_file(other + "/velt.json", DescriptorPath(), fs::copy_options::overwrite_existing);
  SyncBatches(other);

  Carrier car = OpenAt(dir_);
  for (const auto& [name, value] :
       {std::pair{"root", "r"}, {"key:a", "ka"}, {"authority:a", "ga"}, {"key:b", "kb"}}) {
    EXPECT_EQ(SecretText(car, name), value);
  }
  EXPECT_TRUE(car.keyring().Findings().notes.empty());
  EXPECT_TRUE(car.keyring().Findings().unread.empty());
  // A reader writes nothing; the next writer writes velt.json from the union.
  EXPECT_EQ(Held().size(), 3u);
  ASSERT_TRUE(car.lock().Take().ok());
  EXPECT_EQ(Held(),
            (std::vector<std::string>{"authority:a", "authority:b", "key:a", "key:b", "root"}));
}

TEST_F(KeyringBatches, ANameHoldingTwoKeysKeepsBothAndSaysSo) {
  Make(kPass, Keyring({{"root", "r"}}));
  std::string other = Device();
  ASSERT_FALSE(
      OpenAt(dir_).keyring().Set(Keyring({{"key:phone", "here"}, {"authority:phone", "g1"}})));
  ASSERT_FALSE(
      OpenAt(other).keyring().Set(Keyring({{"key:phone", "there"}, {"authority:phone", "g2"}})));
  // Both kept: the other device's velt.json as a conflict copy.
  fs::copy_file(other + "/velt.json", dir_ + "/" + kCopy);
  SyncBatches(other);

  Carrier car = OpenAt(dir_);
  EXPECT_EQ(SecretText(car, "key:phone"), "here");
  EXPECT_EQ(SecretText(car, "authority:phone"), "g1");
  EXPECT_EQ(SecretText(car, "key:phone-2"), "there");
  EXPECT_EQ(SecretText(car, "authority:phone-2"), "g2");
  ASSERT_FALSE(car.keyring().Findings().notes.empty());
  EXPECT_NE(car.keyring().Findings().notes[0].find("is kept as \"authority:phone-2\""),
            std::string::npos)
      << car.keyring().Findings().notes[0];
  // The writer absorbs the copy: velt.json holds both, the copy goes. It
  // says so once more, and then nothing does.
  EXPECT_TRUE(car.TakeNotes().empty());
  ASSERT_TRUE(car.lock().Take().ok());
  EXPECT_EQ(car.TakeNotes(), car.keyring().Findings().notes);
  EXPECT_FALSE(fs::exists(dir_ + "/" + kCopy));
  EXPECT_EQ(Held(), (std::vector<std::string>{"authority:phone", "authority:phone-2", "key:phone",
                                              "key:phone-2", "root"}));
  car.Close();
  Carrier later = OpenAt(dir_);
  EXPECT_TRUE(later.keyring().Findings().notes.empty());
  ASSERT_TRUE(later.lock().Take().ok());
  EXPECT_TRUE(later.TakeNotes().empty());
  // And the other device, given this velt.json, comes to the same keyring.
  fs::copy_file(DescriptorPath(), other + "/velt.json", fs::copy_options::overwrite_existing);
  Carrier there = OpenAt(other);
  EXPECT_EQ(SecretText(there, "key:phone"), "here");
  EXPECT_EQ(SecretText(there, "key:phone-2"), "there");
  EXPECT_EQ(there.keyring().Names().size(), 5u);
}

TEST_F(KeyringBatches, ACopyThatDoesNotOpenOrIsAnotherCarriersIsReportedAndLeftAlone) {
  Make(kPass, Keyring({{"root", "r"}}));
  OpenedByHand o = OpenByHand(dir_, kPass);
  // Sealed to another passphrase; of another carrier (another master); not
  // a descriptor at all; of another ledger.
  {
    Carrier moved = OpenAt(Device());
    ASSERT_FALSE(moved.keyring().Set(Pass("another passphrase"), Keyring({{"key:x", "x"}})));
    fs::copy_file(tmp_ + "/other/velt.json", dir_ + "/velt (conflicted copy 2026-12-15).json");
  }
  base::Secret master = crypto::RandomSecret(kMasterSize).value();
  Spit(dir_ + "/velt (Ann's conflicted copy 2026-12-15).json",
       Sealed(o, Keyring({{"key:y", "y"}}), &master));
  Spit(dir_ + "/" + kCopy, "not json");
  std::string other_ledger = Slurp(DescriptorPath());
  other_ledger.replace(other_ledger.find(Anchor().String()), 64, std::string(64, 'f'));
  Spit(dir_ + "/velt.sync-conflict-20261215-120001-ABCDEFG.json", other_ledger);

  Carrier car = OpenAt(dir_);
  EXPECT_EQ(car.keyring().Names(), std::vector<std::string>{"root"});
  std::map<std::string, std::string> why;
  for (const Unread& u : car.keyring().Findings().unread) {
    why[u.file] = u.why;
  }
  EXPECT_EQ(
      why,
      (std::map<std::string, std::string>{
          {"velt (conflicted copy 2026-12-15).json", "does not open with the passphrase"},
          {"velt (Ann's conflicted copy 2026-12-15).json", "belongs to another carrier"},
          {kCopy, "is not a descriptor of this ledger"},
          {"velt.sync-conflict-20261215-120001-ABCDEFG.json", "is not a descriptor of this ledger"},
      }));
  ASSERT_TRUE(car.lock().Take().ok());
  for (const auto& [file, reason] : why) {
    EXPECT_TRUE(fs::exists(dir_ + "/" + file)) << file;
  }
}

TEST_F(KeyringBatches, AVeltJsonHoldingNoKeysStillOpensIntoTheWholeKeyring) {
  Make(kPass, Keyring({{"root", "r"}, {"reading", "rd"}}));
  OpenedByHand o = OpenByHand(dir_, kPass);
  Spit(DescriptorPath(), Sealed(o, {}));
  Carrier car = OpenAt(dir_);
  EXPECT_EQ(SecretText(car, "root"), "r");
  EXPECT_EQ(SecretText(car, "reading"), "rd");
}

TEST_F(KeyringBatches, KeysWithoutAFileGetOneFromTheNextWriter) {
  Make(kPass, Keyring({{"root", "r"}, {"key:d", "kd"}, {"authority:d", "gd"}}));
  // As an older velt left it: velt.json alone.
  fs::remove_all(dir_ + "/.velt/keys");
  Carrier car = OpenAt(dir_);
  EXPECT_TRUE(FilesBelow(dir_ + "/.velt/keys").empty());
  ASSERT_TRUE(car.lock().Take().ok());
  // One file per group of entries made together.
  EXPECT_EQ(FilesBelow(dir_ + "/.velt/keys").size(), 2u);
  OpenedByHand o = OpenByHand(dir_, kPass);
  Spit(DescriptorPath(), Sealed(o, {}));
  EXPECT_EQ(OpenAt(dir_).keyring().Names().size(), 3u);
}

TEST_F(KeyringBatches, ADroppedKeyIsGoneFromItsFileAndTheRestOfTheFileStays) {
  Make(kPass, Keyring({{"root", "r"}}));
  Carrier car = OpenAt(dir_);
  ASSERT_FALSE(car.keyring().Set(Keyring({{"key:a", "ka"}, {"authority:a", "ga"}})));
  ASSERT_FALSE(car.keyring().Forget({"key:a"}));
  OpenedByHand o = OpenByHand(dir_, kPass);
  Spit(DescriptorPath(), Sealed(o, {}));
  Carrier again = OpenAt(dir_);
  EXPECT_EQ(SecretText(again, "key:a"), "<absent>");
  EXPECT_EQ(SecretText(again, "authority:a"), "ga");
  EXPECT_EQ(SecretText(again, "root"), "r");
}

TEST_F(KeyringBatches, AReplacedValueLeavesNoFileThatBringsItBack) {
  Make(kPass, Keyring({{"root", "r"}, {"reading", "old"}}));
  Carrier car = OpenAt(dir_);
  ASSERT_FALSE(car.keyring().Set(Keyring({{"reading", "new"}})));
  Carrier again = OpenAt(dir_);
  EXPECT_EQ(SecretText(again, "reading"), "new");
  EXPECT_EQ(again.keyring().Names().size(), 2u);
}

TEST_F(KeyringBatches, ACopyOfAKeyFileIsAbsorbedAndAForgedOneLeftAlone) {
  Make(kPass, Keyring({{"root", "r"}}));
  std::string file = FilesBelow(dir_ + "/.velt/keys").at(0);
  std::string copy = dir_ + "/.velt/keys/" + file + ".sync-conflict-20261215-120000-ABCDEFG";
  fs::copy_file(dir_ + "/.velt/keys/" + file, copy);
  // Another file's box under a name it is not.
  std::string forged = std::string(32, '0') + " (conflicted copy 2026-12-15)";
  fs::copy_file(dir_ + "/.velt/keys/" + file, dir_ + "/.velt/keys/" + forged);
  Carrier car = OpenAt(dir_);
  ASSERT_EQ(car.keyring().Findings().unread.size(), 1u);
  EXPECT_EQ(car.keyring().Findings().unread[0].file, ".velt/keys/" + forged);
  ASSERT_TRUE(car.lock().Take().ok());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(dir_ + "/.velt/keys/" + forged));
  EXPECT_EQ(SecretText(car, "root"), "r");
}

// A drop on one device holds on every device, whichever velt.json the
// engine keeps: the mark it leaves keeps the value out of every source
// (velt.json, its copies, keyring batches), and the next writer writes the
// sources without it.
TEST_F(KeyringBatches, ADroppedKeyStaysDroppedWhateverTheOtherDeviceStillHolds) {
  for (bool keep_theirs : {false, true}) {
    SCOPED_TRACE(keep_theirs ? "the engine kept the other velt.json" : "it kept this one");
    fs::remove_all(dir_);
    fs::remove_all(tmp_ + "/other");
    Make(kPass, Keyring({{"root", "r"}}));
    std::string other = Device();
    ASSERT_FALSE(OpenAt(dir_).keyring().Forget({"root"}));
    ASSERT_FALSE(OpenAt(other).keyring().Set(Keyring({{"key:b", "kb"}, {"authority:b", "gb"}})));
    // Both folders as the engine leaves them: every new file on both, one
    // velt.json and a copy of the other.
    SyncBatches(other);
    fs::copy(dir_ + "/.velt/dropped", other + "/.velt/dropped");
    std::string mine = Slurp(DescriptorPath());
    std::string theirs = Slurp(other + "/velt.json");
    fs::copy(dir_ + "/.velt/keys", other + "/.velt/keys", fs::copy_options::skip_existing);
    for (const std::string& d : {dir_, other}) {
      Spit(d + "/velt.json", keep_theirs ? theirs : mine);
      Spit(d + "/" + kCopy, keep_theirs ? mine : theirs);
    }
    for (const std::string& d : {dir_, other}) {
      SCOPED_TRACE(d);
      Carrier car = OpenAt(d);
      EXPECT_EQ(SecretText(car, "root"), "<absent>");
      EXPECT_EQ(SecretText(car, "key:b"), "kb");
      if (keep_theirs) {
        ASSERT_EQ(car.keyring().Findings().notes.size(), 1u);
        EXPECT_EQ(car.keyring().Findings().notes[0],
                  "\"root\" is left out: it was dropped (velt keys --drop), on this device or "
                  "another");
      }
      ASSERT_TRUE(car.lock().Take().ok());
      car.Close();
      // Written out of every source: velt.json, and the keyring batches, which
      // alone give the keyring when velt.json holds none.
      std::vector<std::string> held;
      for (const auto& [name, value] : OpenByHand(d, kPass).block.secrets) {
        held.push_back(name);
      }
      EXPECT_EQ(held, (std::vector<std::string>{"authority:b", "key:b"}));
      Spit(d + "/velt.json", Sealed(OpenByHand(d, kPass), {}));
      Carrier bare = OpenAt(d);
      EXPECT_EQ(SecretText(bare, "root"), "<absent>");
      EXPECT_EQ(SecretText(bare, "key:b"), "kb");
      EXPECT_TRUE(bare.keyring().Findings().notes.empty());
    }
  }
}

// A mark names the value: a later key of the same name with another value
// is kept, and the dropped value is left out under any name a source gives
// it. Two devices dropping the same entries write one mark; an engine's copy
// of it is absorbed.
TEST_F(KeyringBatches, AMarkNamesTheValueNotTheName) {
  Make(kPass, Keyring({{"root", "r"}, {"key:phone", "old"}, {"authority:phone", "g1"}}));
  std::string other = Device();
  std::string first = Slurp(DescriptorPath());
  ASSERT_FALSE(OpenAt(dir_).keyring().Forget({"key:phone", "authority:phone"}));
  ASSERT_FALSE(OpenAt(other).keyring().Forget({"key:phone", "authority:phone"}));
  // One mark for the entries dropped together.
  std::vector<std::string> marks = FilesBelow(dir_ + "/.velt/dropped");
  EXPECT_EQ(marks.size(), 1u);
  EXPECT_EQ(FilesBelow(other + "/.velt/dropped"), marks);
  std::string copy = dir_ + "/.velt/dropped/" + marks[0] + ".sync-conflict-20261215-120000-XYZ";
  fs::copy_file(other + "/.velt/dropped/" + marks[0], copy);
  // The value under another name, as a union elsewhere may have kept it.
  OpenedByHand o = OpenByHand(dir_, kPass);
  Spit(dir_ + "/" + kCopy, Sealed(o, Keyring({{"root", "r"}, {"key:phone-2", "old"}})));
  Carrier car = OpenAt(dir_);
  EXPECT_EQ(car.keyring().Names(), std::vector<std::string>{"root"});
  ASSERT_FALSE(car.keyring().Set(Keyring({{"key:phone", "new"}, {"authority:phone", "g2"}})));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(FilesBelow(dir_ + "/.velt/dropped"), marks);
  // The old velt.json back, from a backup: the new key stays, the old one
  // stays out.
  Spit(DescriptorPath(), first);
  Carrier again = OpenAt(dir_);
  EXPECT_EQ(SecretText(again, "key:phone"), "new");
  EXPECT_EQ(SecretText(again, "authority:phone"), "g2");
  EXPECT_EQ(again.keyring().Names().size(), 3u);
  // A mark never holds the key.
  for (const std::string& m : marks) {
    EXPECT_EQ(Slurp(dir_ + "/.velt/dropped/" + m).find("old"), std::string::npos);
  }
}

// A value given to the keyring again on purpose is no longer dropped; what
// was dropped with it stays dropped.
TEST_F(KeyringBatches, AValueGivenAgainIsNoLongerDroppedAndTheRestStays) {
  Make(kPass, Keyring({{"root", "r"}, {"key:p", "v"}, {"authority:p", "g"}}));
  std::string first = Slurp(DescriptorPath());
  Carrier car = OpenAt(dir_);
  ASSERT_FALSE(car.keyring().Forget({"key:p", "authority:p"}));
  std::vector<std::string> before = FilesBelow(dir_ + "/.velt/dropped");
  ASSERT_FALSE(car.keyring().Set(Keyring({{"key:q", "v"}})));
  std::vector<std::string> after = FilesBelow(dir_ + "/.velt/dropped");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
  // A velt.json from before the drop: the value is kept (under the name
  // that velt.json gives it), what was dropped with it is not.
  Spit(DescriptorPath(), first);
  Carrier again = OpenAt(dir_);
  EXPECT_EQ(SecretText(again, "key:p"), "v");
  EXPECT_EQ(SecretText(again, "authority:p"), "<absent>");
  EXPECT_EQ(again.keyring().Names().size(), 2u);
}

}  // namespace
}  // namespace velt::carrier
