// Disk room: what is free under a folder, and what a folder uses.
#include "vault/room.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vault/vault_test_util.h"

namespace velt::vault {
namespace {

namespace fs = std::filesystem;
using testing::Vault;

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
}  // namespace velt::vault
