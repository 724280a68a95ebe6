/*
 * Checks path cleaning against a HOME set for the test, link resolving against a real temporary
 * folder, and containment on plain strings with no disk behind them.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velt::base {
namespace {

TEST(Absolute, TakesTildeForTheHomeFolderAndCleansThePath) {
  const char* old = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer getenv gave.
  std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", "/home/ann/", 1);
  const std::string here = std::filesystem::current_path().string();
  // HOME ends in a slash here, so ~/vault passes through /home/ann//vault before normalizing. A
  // tilde counts only alone or before a slash, so ~ann/x is a plain relative name.
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/home/ann"},           {"~/vault", "/home/ann/vault"}, {"vault~", here + "/vault~"},
      {"~ann/x", here + "/~ann/x"}, {"/a/./b/../c/", "/a/c"},       {"/", "/"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Absolute(path).value(), want);
  }
  ::setenv("HOME", saved.c_str(), 1);
}

// A path is judged where it leads: the links on the way followed, the part
// that does not exist yet kept as written.
TEST(Resolved, FollowsLinksInThePartThatExists) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velt-path-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  std::filesystem::create_directories(dir + "/real/sub");
  std::filesystem::create_symlink(dir + "/real", dir + "/link");
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/dangling");
  // In the second case the walk up stops at link/sub, leaving new/deeper to be joined to real/sub.
  // In the third, link lies under a missing folder, so it is only a name.
  const std::pair<std::string, std::string> cases[] = {
      {dir + "/link", dir + "/real"},
      {dir + "/link/sub/new/deeper", dir + "/real/sub/new/deeper"},
      {dir + "/new/link", dir + "/new/link"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Resolved(path).value(), want);
  }
  // The walk stops at the dangling link itself, whose target canonical cannot find.
  EXPECT_FALSE(Resolved(dir + "/dangling/x").ok());
  std::filesystem::remove_all(dir);
}

// /a/bc shares the characters of /a/b but not its last part.
TEST(Within, GoesPartByPart) {
  EXPECT_TRUE(Within("/a/b", "/a/b"));
  EXPECT_TRUE(Within("/a/b/c", "/a/b"));
  EXPECT_FALSE(Within("/a/bc", "/a/b"));
  EXPECT_FALSE(Within("/a", "/a/b"));
  EXPECT_TRUE(Within("/a", "/"));
}

}  // namespace
}  // namespace velt::base
