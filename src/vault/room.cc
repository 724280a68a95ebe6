/*
 * Measures disk space with POSIX calls: one function climbs from a path to a folder that exists
 * and asks its file system for the free room, the other walks a tree adding up sizes.
 */
#include "vault/room.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

namespace velt::vault {

namespace fs = std::filesystem;

std::optional<int64_t> freeOn(const std::string& path) {
  fs::path at(path);
  while (true) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      break;
    }
    if (!at.has_relative_path()) {
      return std::nullopt;  // not even the root is there
    }
    at = at.parent_path();
  }
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) {
    return std::nullopt;
  }
  // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize, not
  // f_bsize.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t usedBy(const std::string& dir) {
  int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A missing `dir` already sets `ec` in the constructor, so the loop never starts and the sum is
  // 0.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      total += static_cast<int64_t>(st.st_size);
    }
  }
  return total;
}

}  // namespace velt::vault
