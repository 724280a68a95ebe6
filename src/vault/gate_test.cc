// What the gate decides without asking: what a folder is, and a new vault
// made with its first ledger.
#include "vault/gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  fs::create_directories(d + "/no-carrier/ledgers/home");
  // Here velt.json is itself a folder. It passes lstat but not S_ISREG, so the path is no vault
  // and falls through to kOther.
  fs::create_directories(d + "/folder-named-velt/ledgers/home/velt.json");
  Touch(d + "/file");
  struct Case {
    const char* path;
    FolderKind kind;
  };
  // The two missing cases differ below the surface: "/missing" fails with ENOENT, "/file/below"
  // with ENOTDIR because its parent is a file.
  for (const Case& c :
       {Case{"/missing", FolderKind::kMissing}, Case{"/file/below", FolderKind::kMissing},
        Case{"/file", FolderKind::kNotFolder}, Case{"/vault", FolderKind::kVault},
        Case{"/other-vault", FolderKind::kVault}, Case{"/empty", FolderKind::kEmpty},
        Case{"/mac", FolderKind::kEmpty}, Case{"/full", FolderKind::kOther},
        Case{"/no-carrier", FolderKind::kOther}, Case{"/folder-named-velt", FolderKind::kOther}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inspect(d + c.path), c.kind);
  }
  EXPECT_EQ(firstCarrier(d + "/vault"), d + "/vault/ledgers/home");
}

TEST(Gate, ANewVaultNeedsAName) {
  Vault v;
  struct Case {
    const char* name;
    const char* error;
  };
  // The last name is the three characters a, backslash, b. The expected message holds two
  // backslashes because Quote escapes the one in the name.
  for (const Case& c :
       {Case{"", "no name was given; nothing was made"}, Case{"a/b", "\"a/b\" cannot be a name"},
        Case{"a\\b", "\"a\\\\b\" cannot be a name"}}) {
    // The empty seats and library do not matter here: the name is refused before a Session is
    // built.
    base::Result<std::unique_ptr<Session>> s =
        makeVelt(v.dir + "/x", "", "", base::Secret(base::AsBytes("w")), c.name, 0,
                 [](const std::string&) {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), c.error);
    // Holds the order in makeVelt: checking the name after MakeDirs would leave this folder
    // behind.
    EXPECT_FALSE(fs::exists(v.dir + "/x")) << "nothing is made";
  }
}

}  // namespace
}  // namespace velt::vault
