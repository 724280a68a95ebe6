// Entering a vault: what a folder is, making a new vault, and the room on a
// disk.
#include "shell/gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/bytes.h"
#include "carrier/errors.h"
#include "shell/room.h"
#include "shell/shell_test_util.h"
#include "shell/snapshot.h"

namespace velt::shell {
namespace {

namespace fs = std::filesystem;
using testing::Vault;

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
  fs::create_directories(d + "/folder-named-velt/ledgers/home/velt.json");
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
        Case{"/no-carrier", FolderKind::kOther}, Case{"/folder-named-velt", FolderKind::kOther}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(inspect(d + c.path), c.kind);
  }
  EXPECT_EQ(firstCarrier(d + "/vault"), d + "/vault/ledgers/home");
}

TEST(Gate, YesIsYOrYesInAnyCase) {
  for (const char* answer : {"y", "Y", " yes ", "YES\n"}) {
    EXPECT_TRUE(yes(answer)) << answer;
  }
  for (const char* answer : {"", "n", "yeah", "ye", "y y"}) {
    EXPECT_FALSE(yes(answer)) << answer;
  }
}

TEST(Gate, ANewVaultHasItsOwnersLedgerAndItsReservation) {
  Vault v;
  std::string path = v.dir + "/new/velt";
  base::Result<std::unique_ptr<Session>> s =
      makeVelt(path, "", "", base::Secret(base::AsBytes("new words")), "owner", int64_t{2} << 30,
               [](const std::string&) {});
  ASSERT_TRUE(s.ok()) << s.error().Message();
  Model m = snapshot(**s);
  EXPECT_EQ(m.ledger, "owner");
  EXPECT_EQ(m.reserved, "2 GB");
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].payload, "open a new ledger named owner\nreserving 2 GB");
  EXPECT_EQ(inspect(path), FolderKind::kVault);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  (*s).reset();
  EXPECT_FALSE(tryPass(path + "/ledgers/owner", base::Secret(base::AsBytes("new words"))));
  EXPECT_TRUE(base::Is(tryPass(path + "/ledgers/owner", base::Secret(base::AsBytes("old words"))),
                       carrier::kWrongPassphrase));
}

TEST(Gate, ANewVaultNeedsAName) {
  Vault v;
  struct Case {
    const char* name;
    const char* error;
  };
  for (const Case& c :
       {Case{"", "no name was given; nothing was made"}, Case{"a/b", "\"a/b\" cannot be a name"},
        Case{"a\\b", "\"a\\\\b\" cannot be a name"}}) {
    base::Result<std::unique_ptr<Session>> s =
        makeVelt(v.dir + "/x", "", "", base::Secret(base::AsBytes("w")), c.name, 0,
                 [](const std::string&) {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), c.error);
    EXPECT_FALSE(fs::exists(v.dir + "/x")) << "nothing is made";
  }
}

TEST(Room, FreeRoomIsMeasuredOnTheNearestFolderThatExists) {
  Vault v;
  std::optional<int64_t> here = freeOn(v.dir);
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0);
  EXPECT_TRUE(freeOn(v.dir + "/not/yet/made"));
}

TEST(Room, UsedIsEverythingBelowThatIsNotAFolder) {
  Vault v;
  fs::create_directories(v.dir + "/a/b");
  std::ofstream(v.dir + "/a/one") << std::string(100, 'x');
  std::ofstream(v.dir + "/a/b/two") << std::string(23, 'x');
  EXPECT_EQ(usedBy(v.dir + "/a"), 123);
  EXPECT_EQ(usedBy(v.dir + "/missing"), 0);
}

}  // namespace
}  // namespace velt::shell
