// Bringing things in, and putting them out again, over a real vault and
// library.
#include "ops/bring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "content/content.h"
#include "ops/carry.h"
#include "vault/library.h"
#include "vault/vault_test_util.h"

namespace velt::ops {
namespace {

namespace fs = std::filesystem;
using vault::testing::Vault;

// An opened vault with one ledger, home, and a library folder beneath the vault's own directory. v
// is declared before s, so the session is destroyed while the vault it works on still exists.
struct Library {
  Vault v;
  std::unique_ptr<vault::Session> s;
  vault::OpenLedger* l = nullptr;

  Library() {
    v.ledger("home");
    s = std::make_unique<vault::Session>(v.dir, "", v.dir + "/library",
                                         base::Secret(base::AsBytes(vault::testing::kPass)),
                                         [](const std::string&) {});
    l = s->require().value();
  }
};

TEST(Bring, RefusesWhatIsNoFileOrFolderAndRecordsNothing) {
  Library lib;
  const std::string d = lib.v.dir;
  // The link is judged by itself, so it makes no difference whether its target exists on the
  // machine.
  fs::create_symlink("/etc/hostname", d + "/link");
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  fs::create_directories(d + "/empty");
  // The first three are refused on the look at the path, before an import is tried. The empty
  // folder passes that look and is refused by importFolder, so it comes back as kUnreadable and
  // its cause is what tells it apart.
  const std::pair<std::string, Refusal> cases[] = {
      {d + "/missing", Refusal::kMissing},
      {d + "/link", Refusal::kLink},
      {d + "/fifo", Refusal::kNeither},
      {d + "/empty", Refusal::kUnreadable},
  };
  for (const auto& [path, refusal] : cases) {
    SCOPED_TRACE(path);
    Brought b = Bring(*lib.s, *lib.l, path, "files").value();
    EXPECT_EQ(b.refused, refusal);
  }
  EXPECT_TRUE(
      base::Is(Bring(*lib.s, *lib.l, d + "/empty", "files").value().cause, vault::kEmptyFolder));
  // After five refused calls, four in the loop and one above, the ledger still holds a single
  // event.
  EXPECT_EQ(lib.l->s.led().Len(), 1u);
}

TEST(CarryAddress, PutsOutWhatIsThereAndTellsWhatIsLeftBehind) {
  Library lib;
  const std::string d = lib.v.dir;
  // Each temporary stream closes at the end of its statement, so the bytes are written out before
  // Bring reads the file.
  std::ofstream(d + "/kept.md") << "kept";
  std::ofstream(d + "/lost.md") << "lost";
  Brought kept = Bring(*lib.s, *lib.l, d + "/kept.md", "files").value();
  Brought lost = Bring(*lib.s, *lib.l, d + "/lost.md", "files").value();
  ASSERT_FALSE(kept.refused);
  ASSERT_FALSE(lost.refused);
  // The recorded payload is decoded to learn where the blob of lost.md lies; removing that blob
  // leaves an event whose content is gone, while kept.md stays whole.
  base::Bytes payload = lib.l->s.led().Body(lost.id).value().event.payload;
  content::Descriptor gone = content::Decode(payload).value();
  const std::string root = vault::contentRoot(lib.s->library, d, lib.l->s.led().Genesis()).value();
  fs::remove(content::BlobPath(root, gone));

  std::vector<LeftBehind> left;
  Carried carried = CarryAddress(*lib.s, *lib.l, "files", d + "/out", [&](const LeftBehind& l) {
                      left.push_back(l);
                    }).value();
  EXPECT_FALSE(carried.barred);
  EXPECT_EQ(carried.files, 1u);
  ASSERT_EQ(left.size(), 1u);
  // The entry is named by the first eight characters of the content's hash, not by the file name
  // lost.md.
  EXPECT_EQ(left[0].name, gone.hash.String().substr(0, 8));
  EXPECT_FALSE(left[0].in_tree);
  EXPECT_EQ(left[0].state, vault::Blob::State::kMissing);
  // A destination inside the vault's ledgers folder is barred: the call still gives a value, with
  // the reason and the path in barred.
  std::optional<Bar> among =
      CarryAddress(*lib.s, *lib.l, "files", d + "/ledgers/out", [](const LeftBehind&) {})
          .value()
          .barred;
  ASSERT_TRUE(among);
  EXPECT_EQ(among->why, Bar::Why::kLedgers);
  EXPECT_EQ(among->place, d + "/ledgers/out");
}

}  // namespace
}  // namespace velt::ops
