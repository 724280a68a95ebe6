// Ways in beside velt.json: a change of passphrase that holds whichever
// velt.json a sync engine keeps, and slot files damaged or not this
// carrier's, which are skipped and never lock anyone out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "carrier/carrier.h"
#include "carrier/carrier_test_util.h"
#include "carrier/recovery_key.h"
#include "carrier/slot_file.h"

namespace velt::carrier {
namespace {

namespace fs = std::filesystem;
using testing::CarrierTest;
using testing::FilesBelow;
using testing::Keyring;
using testing::Pass;
using testing::SecretText;
using testing::Slurp;
using testing::Spit;

const std::string kCopy = "velt.sync-conflict-20270103-120000-ABCDEFG.json";

class Slots : public CarrierTest {
 protected:
  base::Result<Carrier> OpenAt(const std::string& dir, std::string_view pass) {
    return Carrier::Open(std::make_shared<store::FS>(dir), Pass(pass));
  }
  std::vector<std::string> SlotFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& f : FilesBelow(dir)) {
      if (f.starts_with(".velt/slots/")) {
        out.push_back(f);
      }
    }
    return out;
  }
  // Brings every file below .velt of `from` that is not here, as a sync
  // engine brings files that never conflict.
  static void Union(const std::string& from, const std::string& to) {
    for (const std::string& f : FilesBelow(from)) {
      if (f.starts_with(".velt/") && !fs::exists(to + "/" + f)) {
        fs::create_directories(fs::path(to + "/" + f).parent_path());
        fs::copy_file(from + "/" + f, to + "/" + f);
      }
    }
  }
  static std::string SaltOf(const std::string& json) { return DecodeDescriptor(json).value().salt; }
};

// A changes the passphrase; B, apart and on the old one, adds a key. Which
// velt.json the engine keeps, the other becoming a conflict copy: both
// devices open with the new passphrase and hold both keys, the old one is
// refused saying it was changed, and the next writer seals velt.json under
// the new passphrase and removes the copy sealed under the old one.
TEST_F(Slots, AChangeHoldsWhicheverDescriptorTheEngineKeeps) {
  for (bool keep_b : {true, false}) {
    SCOPED_TRACE(keep_b ? "the engine keeps B's velt.json" : "the engine keeps A's velt.json");
    fs::remove_all(dir_);
    Make("old words", Keyring({{"root", "r0"}})).Close();
    std::string b = tmp_ + "/b";
    fs::remove_all(b);
    fs::copy(dir_, b, fs::copy_options::recursive);
    {
      Carrier a = Reopen("old words").value();
      ASSERT_FALSE(a.keyring().ChangePassphrase(Pass("new words")));
      ASSERT_FALSE(a.keyring().Set(Keyring({{"key:a", "ka"}})));
    }
    {
      Carrier on_b = OpenAt(b, "old words").value();
      ASSERT_FALSE(on_b.keyring().Set(Keyring({{"key:b", "kb"}})));
    }
    // The sync: every slot and batch both ways; one velt.json kept, the
    // other a conflict copy on both devices.
    Union(b, dir_);
    Union(dir_, b);
    std::string a_json = Slurp(dir_ + "/velt.json");
    std::string b_json = Slurp(b + "/velt.json");
    for (const std::string& d : {dir_, b}) {
      Spit(d + "/velt.json", keep_b ? b_json : a_json);
      Spit(d + "/" + kCopy, keep_b ? a_json : b_json);
    }
    for (const std::string& d : {dir_, b}) {
      base::Result<Carrier> old = OpenAt(d, "old words");
      ASSERT_FALSE(old.ok());
      EXPECT_TRUE(base::Is(old.error(), kWrongPassphrase));
      EXPECT_NE(old.error().Message().find("this passphrase was changed on "), std::string::npos)
          << old.error().Message();
      Carrier car = OpenAt(d, "new words").value();
      EXPECT_EQ(SecretText(car, "root"), "r0");
      EXPECT_EQ(SecretText(car, "key:a"), "ka");
      EXPECT_EQ(SecretText(car, "key:b"), "kb");
      ASSERT_TRUE(car.lock().Take().ok());
      EXPECT_FALSE(fs::exists(d + "/" + kCopy));
    }
    // velt.json on both is now sealed under the new passphrase's slot.
    EXPECT_EQ(SaltOf(Slurp(dir_ + "/velt.json")), SaltOf(Slurp(b + "/velt.json")));
    EXPECT_EQ(SaltOf(Slurp(dir_ + "/velt.json")), SaltOf(a_json));
    for (const std::string& d : {dir_, b}) {
      EXPECT_FALSE(OpenAt(d, "old words").ok());
      Carrier car = OpenAt(d, "new words").value();
      EXPECT_EQ(SecretText(car, "key:b"), "kb");
    }
  }
}

// A change stopped after the new passphrase's slot: both passphrases open,
// and the next writer seals velt.json under the new one.
TEST_F(Slots, AChangeStoppedAfterItsSlotIsFinishedByTheNextWriter) {
  Make("old words", Keyring({{"root", "r0"}})).Close();
  std::string before = Slurp(DescriptorPath());
  {
    Carrier a = Reopen("old words").value();
    ASSERT_FALSE(a.keyring().ChangePassphrase(Pass("new words")));
  }
  // Back to before the retirement and velt.json: the slot alone.
  for (const std::string& f : SlotFiles(dir_)) {
    if (Slurp(dir_ + "/" + f).find("\"kind\":\"retired\"") != std::string::npos) {
      fs::remove(dir_ + "/" + f);
    }
  }
  Spit(DescriptorPath(), before);
  ASSERT_TRUE(Reopen("old words").ok());
  Carrier car = Reopen("new words").value();
  EXPECT_EQ(SecretText(car, "root"), "r0");
  ASSERT_TRUE(car.lock().Take().ok());
  EXPECT_NE(SaltOf(Slurp(DescriptorPath())), SaltOf(before));
  EXPECT_EQ(SecretText(Reopen("new words").value(), "root"), "r0");
}

// A change to the same passphrase made again (a change resumed after a
// kill) retires the first sealing under it; a velt.json still sealed so
// opens with it, and the old passphrase stays refused.
TEST_F(Slots, APassphraseChangedToTwiceStillOpensEveryCopy) {
  Make("old words", Keyring({{"root", "r0"}})).Close();
  ASSERT_FALSE(Reopen("old words").value().keyring().ChangePassphrase(Pass("new words")));
  std::string first = Slurp(DescriptorPath());
  ASSERT_FALSE(Reopen("new words").value().keyring().ChangePassphrase(Pass("new words")));
  Spit(DescriptorPath(), first);
  base::Result<Carrier> car = Reopen("new words");
  ASSERT_TRUE(car.ok()) << car.error().Message();
  EXPECT_EQ(SecretText(*car, "root"), "r0");
  EXPECT_FALSE(Reopen("old words").ok());
}

// A recovery key opens the carrier without the passphrase, with the same
// master; a passphrase set through it retires the passphrases and keeps the
// key; a new recovery key retires the one before.
TEST_F(Slots, ARecoveryKeyOpensTheSameCarrierAndANewOneRetiresIt) {
  Make("forgotten words", Keyring({{"root", "r0"}})).Close();
  base::Secret key = Reopen("forgotten words").value().keyring().MakeRecoveryKey().value();
  ASSERT_EQ(key.size(), kRecoveryKeySize);
  base::Secret back = ParseRecoveryKey(base::AsText(RecoveryKeyText(key).view())).value();
  ASSERT_EQ(back.view().size(), key.size());
  EXPECT_TRUE(std::equal(back.view().begin(), back.view().end(), key.view().begin()));
  {
    Carrier car = Carrier::Open(Store(), key.view()).value();
    EXPECT_EQ(car.Anchor(), Anchor());
    EXPECT_EQ(SecretText(car, "root"), "r0");
    ASSERT_FALSE(car.keyring().ChangePassphrase(Pass("new words")));
  }
  EXPECT_FALSE(Reopen("forgotten words").ok());
  EXPECT_EQ(SecretText(Reopen("new words").value(), "root"), "r0");
  ASSERT_TRUE(Carrier::Open(Store(), key.view()).ok());
  base::Secret second = Reopen("new words").value().keyring().MakeRecoveryKey().value();
  EXPECT_FALSE(Carrier::Open(Store(), key.view()).ok());
  EXPECT_EQ(SecretText(Carrier::Open(Store(), second.view()).value(), "root"), "r0");
  EXPECT_TRUE(Reopen("new words").ok());
}

// Any one group of a recovery key mistyped is caught, wherever it is and
// whatever it becomes; letter case, spaces and line ends do not matter.
TEST(RecoveryKey, AnyOneWrongGroupIsCaught) {
  base::Secret key(kRecoveryKeySize);
  for (size_t i = 0; i < kRecoveryKeySize; ++i) {
    key.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  const std::string text(base::AsText(RecoveryKeyText(key).view()));
  ASSERT_EQ(text.size(), 17u * 5 - 1);
  for (size_t g = 0; g < 17; ++g) {
    for (const char* wrong : {"0000", "ffff", "1234"}) {
      std::string typed = text;
      if (typed.substr(g * 5, 4) == wrong) {
        continue;
      }
      typed.replace(g * 5, 4, wrong);
      EXPECT_FALSE(ParseRecoveryKey(typed).ok()) << typed;
    }
  }
  std::string loose = text;
  std::transform(loose.begin(), loose.end(), loose.begin(), ::toupper);
  std::replace(loose.begin(), loose.end(), '-', ' ');
  EXPECT_TRUE(ParseRecoveryKey(loose + "\n").ok());
  for (const std::string& bad :
       {std::string(""), text.substr(0, 80), text + "-0000", text.substr(0, 83) + "g"}) {
    EXPECT_FALSE(ParseRecoveryKey(bad).ok()) << bad;
  }
}

// Each damage to the slot files, or a slot file that is not this carrier's:
// the carrier opens with its passphrase, a damaged file is named, and the
// next writer goes on. Refused or skipped, never a lockout.
TEST_F(Slots, DamagedAndForeignSlotFilesAreSkippedNeverALockout) {
  struct Case {
    const char* name;
    // Damages the carrier folder; `slot` is the new passphrase's slot file,
    // `retired` the old one's retirement, `other` a slot of another carrier.
    std::function<void(const std::string& dir, const std::string& slot, const std::string& retired,
                       const std::string& other)>
        damage;
    bool named;  // whether a damaged file is named among what does not read
  };
  auto rewrite = [](const std::string& file, const std::function<void(std::string&)>& edit) {
    std::string text = Slurp(file);
    edit(text);
    Spit(file, text);
  };
  const std::vector<Case> cases = {
      {"a slot cut short",
       [&](const std::string& d, const std::string& slot, const std::string&, const std::string&) {
         rewrite(d + "/" + slot, [](std::string& t) { t.resize(t.size() / 2); });
       },
       true},
      {"a byte of a slot's seal changed",
       [&](const std::string& d, const std::string& slot, const std::string&, const std::string&) {
         rewrite(d + "/" + slot, [](std::string& t) {
           size_t at = t.find("\"sealed\":\"") + 12;
           t[at] = t[at] == 'A' ? 'B' : 'A';
         });
       },
       true},
      {"a slot under another slot's name",
       [&](const std::string& d, const std::string& slot, const std::string&, const std::string&) {
         fs::copy_file(d + "/" + slot, d + "/.velt/slots/0123456789abcdef0123456789abcdef");
       },
       true},
      {"another carrier's slot",
       [&](const std::string& d, const std::string&, const std::string&, const std::string& other) {
         fs::copy_file(other, d + "/.velt/slots/" + fs::path(other).filename().string());
       },
       false},
      {"a retirement of the new passphrase sealed by no one holding the master",
       [&](const std::string& d, const std::string& slot, const std::string& retired,
           const std::string&) {
         Slot forged = DecodeSlot(Slurp(d + "/" + retired)).value();
         Slot now = DecodeSlot(Slurp(d + "/" + slot)).value();
         forged.salt = now.salt;
         forged.made = now.made + 1;
         std::string text = EncodeSlot(forged);
         Spit(d + "/" + SlotFileName(text), text);
       },
       true},
      {"a file that is no slot",
       [&](const std::string& d, const std::string&, const std::string&, const std::string&) {
         std::string text = "{\"slot\":1}\n";
         Spit(d + "/" + SlotFileName(text), text);
       },
       true},
      {"a slot too large",
       [&](const std::string& d, const std::string&, const std::string&, const std::string&) {
         std::string text(kSlotLimit + 1, ' ');
         Spit(d + "/" + SlotFileName(text), text);
       },
       true},
      {"a conflict copy of a slot, the same bytes",
       [&](const std::string& d, const std::string& slot, const std::string&, const std::string&) {
         fs::copy_file(d + "/" + slot, d + "/" + slot + ".sync-conflict-20270103-120000-ABCDEFG");
       },
       false},
  };
  // Another carrier with slots of its own.
  std::string other_dir = tmp_ + "/other";
  {
    base::Result<Carrier> other =
        Carrier::Create(std::make_shared<store::FS>(other_dir), Pass("x words"),
                        frame::Hash(base::AsBytes("another genesis")), {}, testing::kTestIter);
    ASSERT_TRUE(other.ok());
    ASSERT_FALSE(other->keyring().ChangePassphrase(Pass("new words")));
  }
  const std::string other_slot = other_dir + "/" + SlotFiles(other_dir).front();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Make("old words", Keyring({{"root", "r0"}})).Close();
    ASSERT_FALSE(Reopen("old words").value().keyring().ChangePassphrase(Pass("new words")));
    std::string slot, retired;
    for (const std::string& f : SlotFiles(dir_)) {
      (Slurp(dir_ + "/" + f).find("\"kind\":\"retired\"") != std::string::npos ? retired : slot) =
          f;
    }
    c.damage(dir_, slot, retired, other_slot);
    base::Result<Carrier> car = Reopen("new words");
    ASSERT_TRUE(car.ok()) << car.error().Message();
    EXPECT_EQ(SecretText(*car, "root"), "r0");
    EXPECT_EQ(!car->keyring().Findings().unread.empty(), c.named);
    ASSERT_FALSE(car->keyring().Set(Keyring({{"key:a", "ka"}})));
    car->Close();
    EXPECT_EQ(SecretText(Reopen("new words").value(), "key:a"), "ka");
    EXPECT_FALSE(Reopen("old words").ok());
  }
}

// velt.json damaged: the passphrase's slot opens the carrier, and the next
// writer seals velt.json anew.
TEST_F(Slots, ASlotOpensTheCarrierWhenVeltJsonNoLongerDoes) {
  Make("old words", Keyring({{"root", "r0"}})).Close();
  ASSERT_FALSE(Reopen("old words").value().keyring().ChangePassphrase(Pass("new words")));
  Descriptor d = DecodeDescriptor(Slurp(DescriptorPath())).value();
  d.sealed[10] = d.sealed[10] == 'A' ? 'B' : 'A';
  Spit(DescriptorPath(), EncodeDescriptor(d));
  Carrier car = Reopen("new words").value();
  EXPECT_EQ(SecretText(car, "root"), "r0");
  ASSERT_TRUE(car.lock().Take().ok());
  car.Close();
  EXPECT_EQ(SecretText(Reopen("new words").value(), "root"), "r0");
  EXPECT_NE(Slurp(DescriptorPath()), EncodeDescriptor(d));
}

}  // namespace
}  // namespace velt::carrier
