/*
 * Makes typed paths absolute, follows their links on disk and compares them part by part; a
 * failure comes back as an error result, except that a missing home folder is first an empty
 * string.
 */
#include "base/path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/error.h"
#include "base/io.h"

namespace velt::base {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "";
}

Result<std::string> Absolute(const std::string& path) {
  std::string p = path;
  if (p == "~" || p.starts_with("~/")) {
    std::string home = HomeFolder();
    if (home.empty()) {
      return Error::New("the home folder cannot be found");
    }
    p = home + p.substr(1);
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) {
    return Errorf("{}: {}", path, ec.message());
  }
  std::string out = abs.lexically_normal().string();
  // Normalizing keeps a trailing slash, so /a/c/ is cut to /a/c here; the size check spares the
  // root.
  while (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  return out;
}

Result<std::string> Resolved(const std::string& path) {
  std::filesystem::path there = path;
  std::filesystem::path rest;
  struct stat st;
  // lstat does not follow a final link, so a dangling one counts as existing and canonical then
  // fails on it, rather than its name passing as a part yet to be made.
  while (::lstat(there.c_str(), &st) != 0 && there.has_relative_path()) {
    rest = rest.empty() ? there.filename() : there.filename() / rest;
    there = there.parent_path();
  }
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(there, ec);
  if (ec) {
    return PathError("resolve", there.string(), ec.value());
  }
  // Joining an empty rest would add a trailing slash.
  return (rest.empty() ? real : real / rest).string();
}

bool Within(const std::string& path, const std::string& folder) {
  std::filesystem::path p = path;
  std::filesystem::path f = folder;
  // True when the folder's parts run out first; /a/bc against /a/b stops at bc.
  return std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first == f.end();
}

}  // namespace velt::base
