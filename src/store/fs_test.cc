/*
 * Exercises the file-backed store against the real file system; only the two path tests stay
 * lexical and need no disk. The fixture tests plant files directly with Spit, act through the
 * store, then look at the disk with Slurp, Mode and FilesBelow, so the store is not judged by its
 * own answers alone. The store's root is dir_, which does not exist until a Spit or a store call
 * makes it; what lies in tmp_ beside dir_ is outside the store. A base::Error is true on failure,
 * so ASSERT_FALSE around a write asserts success.
 */
#include "store/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "store/errors.h"
#include "store/store_test_util.h"

namespace velt::store {
namespace {

using testing::FilesBelow;
using testing::Mode;
using testing::Slurp;
using testing::Spit;

using FSTest = testing::StoreTest;

// Names are treated as if they began at "/", where ".." has nowhere to go: "a/../../b" becomes
// "/a/../../b", then "/b", and only then is joined to "/r/oot".
TEST(FSPath, MapsNamesUnderTheRootAndRefusesTheRest) {
  FS store("/r/oot/");
  struct Case {
    std::string name, want;
  } mapped[] = {
      {"velt.json", "/r/oot/velt.json"},
      {"a/../../b", "/r/oot/b"},
      {"../../etc/passwd", "/r/oot/etc/passwd"},
      {"./a//b/", "/r/oot/a/b"},
      {"/a", "/r/oot/a"},
      {".velt/objects/ab/cd", "/r/oot/.velt/objects/ab/cd"},
  };
  for (const Case& c : mapped) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> p = store.path(c.name);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_EQ(*p, c.want);
  }
  // Apart from the backslash case, each of these cleans to the root itself or is empty. The
  // message quotes the name as it was given, not as cleaned, and escapes it: the three characters
  // of the last name appear with a doubled backslash.
  struct Refused {
    std::string name, message;
  } refused[] = {
      {"", R"(carrier: bad name "")"},         {".", R"(carrier: bad name ".")"},
      {"..", R"(carrier: bad name "..")"},     {"/", R"(carrier: bad name "/")"},
      {"./", R"(carrier: bad name "./")"},     {"a/..", R"(carrier: bad name "a/..")"},
      {"a\\b", R"(carrier: bad name "a\\b")"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> p = store.path(c.name);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Message(), c.message);
  }
}

// Only the joined path uses the cleaned root; Root() gives back the caller's spelling. A relative
// root stays relative, so "." with "x" is plain "x", and "/" gains no second slash.
TEST(FSPath, JoinsToACleanedRoot) {
  struct Case {
    std::string root, want;
  } cases[] = {
      {"/", "/x"}, {".", "x"}, {"./dir/", "dir/x"}, {"../up", "../up/x"}, {"/a/b/../c", "/a/c/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(FS(c.root).path("x").value(), c.want);
    EXPECT_EQ(FS(c.root).Root(), c.root);
  }
}

TEST_F(FSTest, ReadAcceptsALimitEqualToTheSizeAndRefusesOneLess) {
  Spit(dir_ + "/f", "0123456789");
  FS store(dir_);
  base::Result<base::Bytes> got = store.Read("f", 10);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(base::AsText(*got), "0123456789");

  // The limit is inclusive: 10 bytes pass at 10 and fail at 9, and the message gives the size
  // before the limit.
  got = store.Read("f", 9);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kOverLimit));
  EXPECT_EQ(got.error().Message(), "carrier: over limit: f (10 > 9)");

  // A limit of zero is an ordinary limit, which an empty file meets.
  Spit(dir_ + "/empty", "");
  got = store.Read("empty", 0);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

TEST_F(FSTest, ReadOfAMissingNameIsNotFoundNamingTheStoreName) {
  // Planting another file makes the root exist, so what is missing here is the name and not the
  // whole store.
  Spit(dir_ + "/other", "x");
  base::Result<base::Bytes> got = FS(dir_).Read("velt.json", 65536);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kNotFound));
  EXPECT_EQ(got.error().Message(), "carrier: not found: velt.json");
}

TEST_F(FSTest, PlatformErrorsNameThePath) {
  Spit(dir_ + "/d/inside", "x");
  Spit(dir_ + "/plain", "x");
  FS store(dir_);
  base::Result<base::Bytes> got = store.Read("d", 100000);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), dir_ + "/d is not a regular file");

  // A path that runs through a plain file is kept apart from a missing name, so a caller that
  // takes kNotFound to mean "not written yet" does not mistake this for it.
  got = store.Read("plain/x", 10);
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(base::Is(got.error(), kNotFound));
  EXPECT_EQ(got.error().Message(), "open " + dir_ + "/plain/x: not a directory");
}

TEST_F(FSTest, WriteCreatesOwnerOnlyFoldersAndFileAndReplacesItWhole) {
  FS store(dir_);
  // Nothing exists below tmp_ yet, so this one write has to make the root, x and x/y before the
  // file.
  ASSERT_FALSE(store.Write("x/y/z", base::AsBytes("a long first content")));
  EXPECT_EQ(Mode(dir_ + "/x"), 0700);
  EXPECT_EQ(Mode(dir_ + "/x/y"), 0700);
  EXPECT_EQ(Mode(dir_ + "/x/y/z"), 0600);
  EXPECT_EQ(Slurp(dir_ + "/x/y/z"), "a long first content");

  // The second content is shorter on purpose: writing over the old bytes in place would leave
  // "shortg first content".
  ASSERT_FALSE(store.Write("x/y/z", base::AsBytes("short")));
  EXPECT_EQ(Slurp(dir_ + "/x/y/z"), "short");
  EXPECT_EQ(Mode(dir_ + "/x/y/z"), 0600);
  EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{"x/y/z"});
}

TEST_F(FSTest, WriteIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the mode found is exactly the one the store asked
  // for. The umask belongs to the whole process and is put back before the assertion, which would
  // leave the test on failure.
  mode_t old = ::umask(0);
  base::Error err = FS(dir_).Write("f", base::AsBytes("x"));
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Mode(dir_ + "/f"), 0600);
}

TEST_F(FSTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  // A rename cannot replace a folder that holds something.
  Spit(dir_ + "/target/keep", "kept");
  Spit(dir_ + "/plain", "plain");
  FS store(dir_);

  base::Error err = store.Write("target", base::AsBytes("new"));
  ASSERT_TRUE(err);
  // The prefix shows that the temporary file is made beside its target, and that the rename is the
  // step that failed. The rest of the temporary name varies, so it is not compared.
  EXPECT_TRUE(err.Message().starts_with("rename " + dir_ + "/.velt-tmp-")) << err.Message();
  EXPECT_EQ(Slurp(dir_ + "/target/keep"), "kept");

  // Here the failure comes earlier: a plain file stands where the parent folder should be.
  err = store.Write("plain/below", base::AsBytes("new"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(dir_ + "/plain"), std::string::npos) << err.Message();
  EXPECT_EQ(Slurp(dir_ + "/plain"), "plain");

  // A temporary file left by either failed write would show up in this list.
  EXPECT_EQ(FilesBelow(dir_), (std::vector<std::string>{"plain", "target/keep"}));
}

TEST_F(FSTest, ListSkipsTemporaryFilesAndSortsNamesRelativeToTheRoot) {
  // Two near misses are planted: ".velt-tmp" lacks the final dash and is an ordinary file, and
  // ".velt-tmp-dir" is a folder, so the file in it is still listed.
  for (const char* name : {"p/b", "p/a", "p/sub/c", "p/B", "p/.velt-tmp-123", "p/.velt-tmp",
                           "p/sub/.velt-tmp-x", "p/.velt-tmp-dir/d", "q/elsewhere"}) {
    Spit(dir_ + "/" + name, "x");
  }
  FS store(dir_);
  // The order is by bytes: "." (0x2E) comes before "B" (0x42), and "B" before "a" (0x61).
  std::vector<std::string> want = {"p/.velt-tmp", "p/.velt-tmp-dir/d", "p/B", "p/a", "p/b",
                                   "p/sub/c"};
  // All four spellings clean to "p", and the names returned are the same whichever was asked for.
  for (const char* prefix : {"p", "p/", "./p", "q/../p"}) {
    SCOPED_TRACE(prefix);
    base::Result<std::vector<std::string>> got = store.List(prefix);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
}

TEST_F(FSTest, ListOfAMissingPrefixIsEmpty) {
  Spit(dir_ + "/f", "x");
  for (const char* prefix : {"missing", "missing/deeper", ".velt/objects"}) {
    SCOPED_TRACE(prefix);
    base::Result<std::vector<std::string>> got = FS(dir_).List(prefix);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_TRUE(got->empty());
  }
  // A root that was never made counts as an empty store, not as an error.
  base::Result<std::vector<std::string>> got = FS(tmp_ + "/no-root").List("x");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

TEST_F(FSTest, ListDoesNotFollowSymbolicLinks) {
  Spit(dir_ + "/p/a", "x");
  Spit(tmp_ + "/outside/secret", "x");
  ASSERT_EQ(::symlink((tmp_ + "/outside").c_str(), (dir_ + "/p/link").c_str()), 0);
  base::Result<std::vector<std::string>> got = FS(dir_).List("p");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The link is listed under its own name, while the file behind it is not.
  EXPECT_EQ(*got, (std::vector<std::string>{"p/a", "p/link"}));
}

TEST_F(FSTest, ExistsReportsPresenceAndPassesPlatformErrorsOn) {
  Spit(dir_ + "/f", "x");
  Spit(dir_ + "/d/g", "x");
  FS store(dir_);
  struct Case {
    std::string name;
    bool want;
  } cases[] = {{"f", true}, {"d", true}, {"d/g", true}, {"missing", false}, {"d/missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<bool> got = store.Exists(c.name);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Only absence gives false; being unable to look, because a plain file is in the way, is an
  // error.
  base::Result<bool> got = store.Exists("f/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "stat " + dir_ + "/f/x: not a directory");
  got = store.Exists("..");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), R"(carrier: bad name "..")");
}

TEST_F(FSTest, ReadsOnlyRegularFilesAndNothingThroughALink) {
  Spit(dir_ + "/d/f", "x");
  Spit(tmp_ + "/outside/f", "secret");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((tmp_ + "/outside").c_str(), (dir_ + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((tmp_ + "/outside/f").c_str(), (dir_ + "/d/link").c_str()), 0);
  FS store(dir_);
  // The fifo has no writer, so a blocking open for reading would hang here instead of reaching the
  // check of the file type.
  EXPECT_EQ(store.Read("fifo", 10).error().Message(), dir_ + "/fifo is not a regular file");
  // The two names cover a link as a folder on the way and a link as the last part.
  for (const char* name : {"linked/f", "d/link"}) {
    SCOPED_TRACE(name);
    base::Result<base::Bytes> got = store.Read(name, 10);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find("symbolic link"), std::string::npos)
        << got.error().Message();
  }
  EXPECT_NE(store.Write("linked/g", base::AsBytes("y")).Message().find("symbolic link"),
            std::string::npos);
  // A listing names a link as it names a file, and never walks through it.
  EXPECT_EQ(store.List("linked").value(), std::vector<std::string>{"linked"});
  // Looks on the far side of the link, since an error alone would not prove that nothing was
  // written there.
  EXPECT_FALSE(testing::fs::exists(tmp_ + "/outside/g"));
}

TEST_F(FSTest, WriteNewNeverReplaces) {
  FS store(dir_);
  ASSERT_FALSE(store.WriteNew("a/f", base::AsBytes("first")));
  base::Error err = store.WriteNew("a/f", base::AsBytes("second"));
  EXPECT_TRUE(base::Is(err, base::kExists)) << err.Message();
  EXPECT_EQ(Slurp(dir_ + "/a/f"), "first");
  // The refused second write must not leave its temporary file either.
  EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{"a/f"});
}

TEST_F(FSTest, TheLockIsTheFolderItselfAndExcludesOtherHolders) {
  FS store(dir_);
  base::Result<base::Fd> held = store.Lock(".velt");
  ASSERT_TRUE(held.ok()) << held.error().Message();
  EXPECT_EQ(Mode(dir_ + "/.velt"), 0700);
  EXPECT_TRUE(FilesBelow(dir_).empty());
  // Another holder (another open of the folder) cannot take it meanwhile.
  base::Fd other(::open((dir_ + "/.velt").c_str(), O_RDONLY | O_DIRECTORY));
  // flock belongs to the open file description, so a second open conflicts even within one
  // process. LOCK_NB makes the call fail at once instead of waiting.
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  // Assigning an empty descriptor closes the held one, and closing it is what releases the lock.
  held = base::Result<base::Fd>(base::Fd());
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(FSTest, TakingTheLockFirstClearsWhatKilledWritersLeft) {
  for (const char* name :
       {".velt/.velt-tmp-1", ".velt/objects/ab/.velt-tmp-2", ".velt/refs/.velt-tmp-3",
        ".velt-tmp-4", ".velt/objects/ab/kept", "velt.json", "seat.json", "other/.velt-tmp-5",
        ".velt/.velt-tmp-dir/d"}) {
    Spit(dir_ + "/" + name, "x");
  }
  // Nothing is reached through a link.
  Spit(tmp_ + "/outside/.velt-tmp-6", "x");
  testing::fs::create_symlink(tmp_ + "/outside", dir_ + "/.velt/linked");
  FS store(dir_);
  base::Result<base::Fd> held = store.Lock(".velt");
  ASSERT_TRUE(held.ok()) << held.error().Message();
  // The sweep covers everything below the locked folder but only the files directly in the root,
  // so "other/.velt-tmp-5" stays. ".velt-tmp-dir" stays because it is a folder.
  std::vector<std::string> kept = {".velt/.velt-tmp-dir/d", ".velt/objects/ab/kept",
                                   "other/.velt-tmp-5", "seat.json", "velt.json"};
  EXPECT_EQ(FilesBelow(dir_), kept);
  EXPECT_TRUE(testing::fs::exists(tmp_ + "/outside/.velt-tmp-6"));

  // Once per store: while it stays open, the lock is taken without a walk.
  held = base::Result<base::Fd>(base::Fd());
  Spit(dir_ + "/.velt/refs/.velt-tmp-7", "x");
  // The lock was released first; taking it again while held would wait on this test's own
  // descriptor.
  held = store.Lock(".velt");
  EXPECT_TRUE(testing::fs::exists(dir_ + "/.velt/refs/.velt-tmp-7"));
  held = base::Result<base::Fd>(base::Fd());
  // A separately constructed store has not swept yet, so its first lock clears the file that the
  // earlier store passed over.
  FS again(dir_);
  held = again.Lock(".velt");
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(FilesBelow(dir_), kept);
}

}  // namespace
}  // namespace velt::store
