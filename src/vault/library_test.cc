// The library's blobs on a real folder: written once, read back checked,
// and a blob that is not what its name promises is never trusted; and the
// content root a ledger's blobs go under.
#include "vault/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/io.h"
#include "carrier/carrier.h"
#include "ledger/ledger_test_util.h"
#include "store/fs.h"
#include "vault/vault_test_util.h"

namespace velt::vault {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own. mkdtemp fills in the six X's inside the buffer it is given,
// so the template has to be a writable string, and the destructor removes the folder with whatever
// the test left in it.
struct Library {
  std::string dir;
  Library() {
    std::string tmpl = (fs::temp_directory_path() / "velt-library-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~Library() { fs::remove_all(dir); }
};

TEST(Library, ABlobIsWrittenOnceAndTrustedOnlyWhenItsBytesMatch) {
  Library lib;
  base::Bytes hello = base::ToBytes("hello");
  base::Result<content::Descriptor> d = putBlob(lib.dir, hello, "text/plain");
  ASSERT_TRUE(d.ok()) << d.error().Message();
  std::string path = content::BlobPath(lib.dir, *d);
  // Masking with perms::all keeps the set-id and sticky bits in the comparison too, so the mode
  // must be exactly 0600.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(putBlob(lib.dir, hello, "text/plain").ok());  // already there: kept
  EXPECT_EQ(readBlob(lib.dir, *d).state, Blob::State::kChecked);
  EXPECT_EQ(readBlob(lib.dir, *d).bytes, hello);

  // Altered in place: never read as the blob, and never written over.
  ASSERT_FALSE(base::WriteFile(path, base::ToBytes("jello"), base::Replace::kYes));
  // "jello" is as long as "hello", five bytes, so a check of the size alone would pass it. The
  // longer text below covers the other case, where the size differs as well.
  EXPECT_EQ(readBlob(lib.dir, *d).state, Blob::State::kAltered);
  base::Result<content::Descriptor> again = putBlob(lib.dir, hello, "text/plain");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), kNotReadBack)) << again.error().Message();
  ASSERT_FALSE(base::WriteFile(path, base::ToBytes("hello, longer"), base::Replace::kYes));
  EXPECT_EQ(readBlob(lib.dir, *d).state, Blob::State::kAltered);
  // The altered file has to go before the link can be made, since create_symlink fails on a path
  // that is taken.
  fs::remove(path);
  EXPECT_EQ(readBlob(lib.dir, *d).state, Blob::State::kMissing);
  // A link where the blob should be is not followed.
  fs::create_symlink("/etc/hostname", path);
  EXPECT_NE(readBlob(lib.dir, *d).state, Blob::State::kChecked);
}

TEST(Library, MediaTypesComeFromTheLastExtensionLowered) {
  const std::pair<const char*, const char*> cases[] = {
      {"notes.MD", "text/markdown"},
      {"a/b.txt", "text/plain"},
      {"x.Json", "application/json"},
      {"archive.tar.gz", "application/octet-stream"},
      {"dir.md/plain", "application/octet-stream"},
      {"README", "application/octet-stream"},
  };
  // A dot counts only in the last part of the path, and only the last one: "archive.tar.gz" is
  // judged by "gz", and "dir.md/plain" has no extension at all.
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(mediaTypeOf(path), type) << path;
  }
}

TEST(ContentRoot, IsMadePrivateOutsideTheLedgersAndOutsideAnyCarrier) {
  testing::Vault v;
  v.ledger("home");
  frame::ID anchor;
  EXPECT_TRUE(base::Is(contentRoot("", v.dir, anchor).error(), kNoLibrary));
  // The second and third paths reach the ledgers folder only once their dot-dots and doubled slash
  // are resolved: "ledgers/x/..//y" comes to "ledgers/y".
  for (const std::string& among :
       {v.dir + "/ledgers", v.dir + "/ledgers/x/..//y", v.dir + "/ledgers/../ledgers/home/lib"}) {
    EXPECT_TRUE(base::Is(contentRoot(among, v.dir, anchor).error(), kLibraryAmongLedgers)) << among;
  }
  ASSERT_FALSE(base::MakeDirs(v.dir + "/elsewhere/lib", 0700));
  // The descriptor lies one level above the library folder, so the refusal has to come from
  // looking at the folders above it.
  ASSERT_FALSE(
      base::WriteFile(v.dir + "/elsewhere/velt.json", base::AsBytes("{}"), base::Replace::kNo));
  EXPECT_TRUE(
      base::Is(contentRoot(v.dir + "/elsewhere/lib", v.dir, anchor).error(), kLibraryInCarrier));
  base::Result<std::string> root = contentRoot(v.dir + "/library", v.dir, anchor);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ(*root, v.dir + "/library/velt/" + anchor.String());
  struct stat st;
  ASSERT_EQ(::stat(root->c_str(), &st), 0);
  // The mask leaves the file type out of st_mode, and the mode is that of the innermost folder,
  // the one named by the anchor.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace velt::vault
