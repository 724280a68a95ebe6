// A folder staged beside its place: what it clears, what it leaves, and
// where it ends.
#include "ops/staged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/io.h"

namespace velt::ops {
namespace {

namespace fs = std::filesystem;

struct Folder {
  std::string dir;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "velt-staged-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(dir); }
  std::set<std::string> names(const std::string& sub = "") const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(sub.empty() ? dir : dir + "/" + sub)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }
};

// Only a staged folder whose maker is gone is cleared: one still locked by
// its maker, other temporaries and everything else stay.
TEST(Staged, ClearsOnlyWhatKilledMakersLeftAndIsPlacedWhole) {
  Folder f;
  const std::string dead = kStagedPrefix + "dead", live = kStagedPrefix + "live";
  fs::create_directories(f.dir + "/" + dead + "/.velt");
  fs::create_directories(f.dir + "/" + live);
  base::Fd held(::open((f.dir + "/" + live).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  fs::create_directories(f.dir + "/.velt-tmp-other");
  fs::create_symlink(f.dir + "/elsewhere", f.dir + "/" + kStagedPrefix + "link");
  fs::create_directories(f.dir + "/elsewhere");
  base::Result<Staged> staged = Staged::Begin(f.dir + "/copy");
  ASSERT_TRUE(staged.ok()) << staged.error().Message();
  std::set<std::string> left = f.names();
  EXPECT_FALSE(left.contains(dead));
  for (const std::string& name :
       {live, std::string(".velt-tmp-other"), kStagedPrefix + "link", std::string("elsewhere")}) {
    EXPECT_TRUE(left.contains(name)) << name;
  }
  EXPECT_TRUE(fs::path(staged->Path()).filename().string().starts_with(kStagedPrefix));
  EXPECT_EQ(fs::path(staged->Path()).parent_path(), f.dir);
  ASSERT_FALSE(base::WriteFile(staged->Path() + "/a", base::AsBytes(std::string_view("a")),
                               base::Replace::kNo));
  ASSERT_FALSE(staged->Place());
  EXPECT_EQ(f.names("copy"), std::set<std::string>{"a"});
  EXPECT_FALSE(fs::exists(staged->Path()));
  // Never over what stands at the place.
  base::Result<Staged> second = Staged::Begin(f.dir + "/copy");
  ASSERT_TRUE(second.ok());
  base::Error err = second->Place();
  EXPECT_TRUE(base::Is(err, base::kExists)) << err.Message();
  EXPECT_EQ(f.names("copy"), std::set<std::string>{"a"});
}

// A staged folder that is not placed goes with the folders made above it;
// folders that were there stay.
TEST(Staged, NotPlacedLeavesNothing) {
  Folder f;
  fs::create_directories(f.dir + "/was");
  {
    base::Result<Staged> staged = Staged::Begin(f.dir + "/was/new/er/copy");
    ASSERT_TRUE(staged.ok()) << staged.error().Message();
    ASSERT_FALSE(base::MakeDirs(staged->Path() + "/.velt/objects", 0700));
  }
  EXPECT_EQ(f.names(), std::set<std::string>{"was"});
  EXPECT_TRUE(f.names("was").empty());
}

}  // namespace
}  // namespace velt::ops
