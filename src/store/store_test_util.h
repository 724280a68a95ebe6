// Shared by the tests of stores: small file helpers and a temporary folder
// per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velt::store::testing {

namespace fs = std::filesystem;

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void Spit(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline int Mode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Every regular file below `dir`, relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) {
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      out.push_back(fs::relative(e.path(), dir).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A temporary folder per test (`tmp_`), and a folder in it for a store
// (`dir_`, not made yet).
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velt-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    dir_ = tmp_ + "/c";
    // Per-machine caches of carriers made here are kept here too.
    if (const char* was = ::getenv("XDG_CACHE_HOME")) {
      cache_was_ = was;
    }
    ::setenv("XDG_CACHE_HOME", (tmp_ + "/cache").c_str(), 1);
  }
  void TearDown() override {
    if (cache_was_.has_value()) {
      ::setenv("XDG_CACHE_HOME", cache_was_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    fs::remove_all(tmp_);
  }
  // The folder the caches of carriers made here are kept in.
  std::string cacheDir() const { return tmp_ + "/cache/velt"; }

  std::string tmp_;
  std::string dir_;
  std::optional<std::string> cache_was_;
};

}  // namespace velt::store::testing
