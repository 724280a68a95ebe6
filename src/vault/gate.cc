/*
 * Decides what a path is by looking at the file system, and sets up a new vault. inspect asks
 * isVelt, which asks firstCarrier, so a vault is known by the carrier folders inside it and not by
 * its own name. makeVelt checks the ledger's name before it touches the disk, then makes the
 * folder and lets a new Session write the first ledger.
 */
#include "vault/gate.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/io.h"
#include "base/quote.h"
#include "session/session.h"
#include "size/size.h"

namespace velt::vault {

namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, without "." and ".."; none when it cannot be read.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  ::closedir(d);
  return names;
}

}  // namespace

FolderKind inspect(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a part of the path further up is a file, as in "/file/below", so nothing can
    // be there. Other failures, such as a denied search, say nothing about the path and give
    // kOther.
    return errno == ENOENT || errno == ENOTDIR ? FolderKind::kMissing : FolderKind::kOther;
  }
  if (!S_ISDIR(st.st_mode)) {
    return FolderKind::kNotFolder;
  }
  // This has to come before the listing: a vault holds a ledgers folder and would otherwise end as
  // kOther.
  if (isVelt(path)) {
    return FolderKind::kVault;
  }
  std::optional<std::vector<std::string>> names = entries(path);
  if (!names) {
    return FolderKind::kOther;
  }
  for (const std::string& name : *names) {
    if (name != ".DS_Store") {
      return FolderKind::kOther;
    }
  }
  return FolderKind::kEmpty;
}

std::optional<std::string> firstCarrier(const std::string& path) {
  for (const char* ledgers : {"ledgers", "دفترها"}) {
    std::string dir = path + "/" + ledgers;
    std::optional<std::vector<std::string>> names = entries(dir);
    if (!names) {
      continue;
    }
    // readdir gives names in no fixed order; sorting makes the answer the same on each call.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      std::string carrier = dir + "/" + name;
      struct stat st {};
      // lstat refuses a velt.json that is a link, while isDir follows links, so the carrier folder
      // itself may be one.
      if (isDir(carrier) && ::lstat((carrier + "/velt.json").c_str(), &st) == 0 &&
          S_ISREG(st.st_mode)) {
        return carrier;
      }
    }
  }
  return std::nullopt;
}

bool isVelt(const std::string& path) { return firstCarrier(path).has_value(); }

base::Error tryPass(const std::string& dir, const base::Secret& pass) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car, session::openCarrier(dir, pass.view()));
  car.Close();
  return {};
}

base::Result<std::unique_ptr<Session>> makeVelt(const std::string& path, const std::string& seats,
                                                const std::string& library, base::Secret pass,
                                                const std::string& name, int64_t reserve,
                                                Session::Notes notes) {
  if (name.empty()) {
    return base::Error::New("no name was given; nothing was made");
  }
  // Refused ahead of MakeDirs, so a bad name leaves no folder behind.
  if (name.find_first_of("/\\") != std::string::npos) {
    return base::Errorf("{} cannot be a name", base::Quote(name));
  }
  VELT_TRY(base::MakeDirs(path, 0700));
  std::string genesis = "open a new ledger named " + name;
  if (reserve > 0) {
    genesis += "\nreserving " + size::Write(reserve);
  }
  auto s = std::make_unique<Session>(path, seats, library, std::move(pass), std::move(notes));
  VELT_TRY(s->initLedger(name, genesis).error());
  return s;
}

}  // namespace velt::vault
