/*
 * Checks Absolute under a fixed HOME with tilde, relative, dotted and root paths.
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
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", "/home/ann/", 1);
  const std::string here = std::filesystem::current_path().string();
  // HOME ends in a slash here, so "~/vault" also proves that the doubled slash collapses.
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/home/ann"},
      {"~/vault", "/home/ann/vault"},
      {"vault~", here + "/vault~"},
      {"~ann/x", here + "/~ann/x"},
      {"/a/./b/../c/", "/a/c"},
      {"/", "/"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Absolute(path).value(), want);
  }
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace velt::base
