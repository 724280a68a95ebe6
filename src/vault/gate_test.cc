// What the gate decides without asking: what a folder is, and a new vault
// made with its first ledger.
#include "vault/gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "carrier/errors.h"
#include "vault/vault.h"
#include "vault/vault_test_util.h"

namespace velt::vault {
namespace {

namespace fs = std::filesystem;
using testing::Vault;

// One byte is enough, since inspect looks at names and file types and reads no content.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(Gate, InspectTellsFoldersApart) {
  Vault v;
  const std::string d = v.dir;
  fs::create_directories(d + "/vault/ledgers/home");
  Touch(d + "/vault/ledgers/home/velt.json");
  fs::create_directories(d + "/other-vault/دفترها/home");
  Touch(d + "/other-vault/دفترها/home/velt.json");
  fs::create_directories(d + "/empty");
  fs::create_directories(d + "/mac");
  Touch(d + "/mac/.DS_Store");
  fs::create_directories(d + "/full");
  Touch(d + "/full/notes.txt");
  // What a making of a vault's first ledger that stopped leaves: a ledgers
  // folder of folders with nothing sealed in them.
  fs::create_directories(d + "/no-carrier/ledgers/home");
  fs::create_directories(d + "/begun/ledgers/home/.velt");
  Touch(d + "/begun/ledgers/home/.velt-tmp-1");
  fs::create_directories(d + "/begun-and-more/ledgers/home");
  Touch(d + "/begun-and-more/notes.txt");
  fs::create_directories(d + "/folder-named-velt/ledgers/home/velt.json");
  // A carrier reached only through a symbolic link makes no vault.
  fs::create_directories(d + "/linked/ledgers");
  fs::create_directory_symlink(d + "/vault/ledgers/home", d + "/linked/ledgers/home");
  Touch(d + "/file");
  struct Case {
    const char* path;
    FolderKind kind;
  };
  for (const Case& c :
       {Case{"/missing", FolderKind::kMissing}, Case{"/file/below", FolderKind::kMissing},
        Case{"/file", FolderKind::kNotFolder}, Case{"/vault", FolderKind::kVault},
        Case{"/other-vault", FolderKind::kVault}, Case{"/empty", FolderKind::kEmpty},
        Case{"/mac", FolderKind::kEmpty}, Case{"/full", FolderKind::kOther},
        Case{"/no-carrier", FolderKind::kBegun}, Case{"/begun", FolderKind::kBegun},
        Case{"/begun-and-more", FolderKind::kOther}, Case{"/folder-named-velt", FolderKind::kOther},
        Case{"/linked", FolderKind::kOther}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inspect(d + c.path), c.kind);
  }
  EXPECT_EQ(carrierDirs(d + "/vault"), std::vector<std::string>{d + "/vault/ledgers/home"});
}

// A ledgers folder where what is not a ledger sorts first: a folder a
// making that stopped left, a desktop's folder, a link to a ledger, and a
// ledger sealed to another passphrase.
struct Cluttered {
  Vault v;
  Cluttered() {
    const std::string l = v.dir + "/ledgers";
    fs::create_directories(l + "/0-begun/.velt");
    fs::create_directories(l + "/1-Thumbs");
    Touch(l + "/1-Thumbs/Thumbs.db");
    v.ledger("home");
    fs::create_directory_symlink(l + "/home", l + "/2-link");
    Touch(l + "/3-file");
  }
};

TEST(Gate, ThePassphraseIsTriedOnCarriersOnlyWhateverSortsFirst) {
  Cluttered c;
  EXPECT_EQ(carrierDirs(c.v.dir), std::vector<std::string>{c.v.dir + "/ledgers/home"});
  EXPECT_EQ(ledgerNames(c.v.dir), std::vector<std::string>{"home"});
  {
    auto s = c.v.open();
    base::Result<PassCheck> check = checkPass(*s);
    ASSERT_TRUE(check.ok()) << check.error().Message();
    EXPECT_TRUE(check->confirmed);
    EXPECT_FALSE(check->only_failed);
    // The only ledger is opened.
    ASSERT_NE(s->current, nullptr);
    EXPECT_EQ(s->current->name, "home");
  }
  auto wrong = std::make_unique<Session>(c.v.dir, "", "", base::Secret(base::AsBytes("not it")),
                                         [](const std::string&) {});
  base::Result<PassCheck> refused = checkPass(*wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), carrier::kWrongPassphrase));
}

TEST(Gate, ALedgerThatCannotBeLoadedOrSealedElsewhereNeverLocksTheVault) {
  {
    // The only ledger has no genesis: its velt.json still says the
    // passphrase is right, and the vault opens with no ledger current.
    Vault v;
    v.stopped("a", testing::kPass);
    auto s = v.open();
    base::Result<PassCheck> check = checkPass(*s);
    ASSERT_TRUE(check.ok()) << check.error().Message();
    EXPECT_TRUE(check->confirmed);
    EXPECT_TRUE(base::Is(check->only_failed, kStoresNothing)) << check->only_failed.Message();
    EXPECT_TRUE(check->only_failed.Unwrap().Message().starts_with("genesis unreadable"))
        << check->only_failed.Unwrap().Message();
    EXPECT_EQ(s->current, nullptr);
  }
  {
    // A ledger sealed to another passphrase sorts first.
    Vault v;
    v.stopped("a-foreign", "other words");
    v.ledger("b-home");
    auto s = v.open();
    base::Result<PassCheck> check = checkPass(*s);
    ASSERT_TRUE(check.ok()) << check.error().Message();
    EXPECT_TRUE(check->confirmed);
  }
  {
    // No carrier can tell: the vault opens, saying so.
    Vault v;
    fs::create_directories(v.dir + "/ledgers/a");
    std::ofstream(v.dir + "/ledgers/a/velt.json") << "{";
    auto s = v.open();
    base::Result<PassCheck> check = checkPass(*s);
    ASSERT_TRUE(check.ok()) << check.error().Message();
    EXPECT_FALSE(check->confirmed);
    ASSERT_EQ(check->unsure.size(), 1u);
    EXPECT_EQ(check->unsure[0].first, v.dir + "/ledgers/a");
  }
}

TEST(Gate, ANewVaultNeedsAName) {
  Vault v;
  struct Case {
    const char* name;
    base::Error kind;
  };
  for (const Case& c : {Case{"", kUnnamed}, Case{"a/b", kNotAName}, Case{"a\\b", kNotAName}}) {
    base::Result<MadeVelt> s = makeVelt(v.dir + "/x", "", "", base::Secret(base::AsBytes("w")),
                                        c.name, 0, [](const std::string&) {});
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(base::Is(s.error(), c.kind)) << s.error().Message();
    EXPECT_FALSE(fs::exists(v.dir + "/x")) << "nothing is made";
  }
}

}  // namespace
}  // namespace velt::vault
