/*
 * Finds the home folder and turns a typed path into an absolute, normalized one, without checking
 * that the path exists.
 */
#include "base/path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/error.h"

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
    // Dropping only the tilde keeps the slash: "~/vault" becomes the home folder plus "/vault".
    p = home + p.substr(1);
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) {
    return Errorf("{}: {}", path, ec.message());
  }
  std::string out = abs.lexically_normal().string();
  // Normalizing keeps a final slash, as in "/a/c/"; the size test spares the root "/".
  while (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  return out;
}

}  // namespace velt::base
