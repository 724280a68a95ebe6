#include "ops/staged.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/bytes.h"
#include "crypto/random.h"

namespace velt::ops {

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

// flock(2) retried when a signal interrupts it.
int lockRetry(int fd, int how) {
  int rc;
  do {
    rc = ::flock(fd, how);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The names of the staged folders in the folder open as `dir`.
std::vector<std::string> stagedIn(int dir) {
  std::vector<std::string> names;
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (d == nullptr) {
    if (copy >= 0) {
      ::close(copy);
    }
    return names;
  }
  while (struct dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(kStagedPrefix)) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  return names;
}

// Removes each staged folder in `parent` (open as `dir`) whose lock is free:
// the process making it is gone. What cannot be removed stays.
void clearLeftovers(int dir, const std::string& parent) {
  for (const std::string& name : stagedIn(dir)) {
    base::Fd left(base::OpenAtRetry(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!left.valid() || lockRetry(left.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove_all(joined(parent, name), ignored);
  }
}

}  // namespace

base::Result<Staged> Staged::Begin(const std::string& dest) {
  std::filesystem::path place = dest;
  Staged st;
  st.dest_ = dest;
  st.parent_ = place.parent_path().string();
  const std::string& shown = st.parent_;
  VELT_TRY(base::MakeDirs(st.parent_, 0700, &st.made_));
  st.parent_fd_ = base::Fd(base::OpenRetry(st.parent_.c_str(), O_RDONLY | O_DIRECTORY));
  if (!st.parent_fd_.valid()) {
    return base::PathError("open", shown, errno);
  }
  // Under a short lock on the folder around it, so that a folder just made
  // is locked before another process clearing leftovers can take it for
  // one. On a file system without locks a leftover cannot be told from a
  // folder being made, and none is cleared.
  const bool locking = lockRetry(st.parent_fd_.get(), LOCK_EX) == 0;
  if (locking) {
    clearLeftovers(st.parent_fd_.get(), st.parent_);
  }
  std::string name;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[8];
    VELT_TRY(crypto::Random(random));
    name = kStagedPrefix + base::Hex(random);
    if (::mkdirat(st.parent_fd_.get(), name.c_str(), 0700) == 0) {
      break;
    }
    if (errno != EEXIST) {
      return base::PathError("mkdir", joined(st.parent_, name), errno);
    }
    name.clear();
  }
  if (name.empty()) {
    return base::PathError("mkdir", joined(st.parent_, kStagedPrefix), EEXIST);
  }
  st.temp_ = joined(st.parent_, name);
  st.lock_ = base::Fd(
      base::OpenAtRetry(st.parent_fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!st.lock_.valid()) {
    return base::PathError("open", st.temp_, errno);
  }
  if (locking) {
    if (lockRetry(st.lock_.get(), LOCK_EX) != 0) {
      return base::PathError("lock", st.temp_, errno);
    }
    lockRetry(st.parent_fd_.get(), LOCK_UN);
  }
  return st;
}

Staged::Staged(Staged&& other) noexcept
    : dest_(std::move(other.dest_)),
      parent_(std::move(other.parent_)),
      temp_(std::exchange(other.temp_, "")),
      made_(std::exchange(other.made_, {})),
      parent_fd_(std::move(other.parent_fd_)),
      lock_(std::move(other.lock_)),
      placed_(other.placed_) {}

Staged::~Staged() {
  if (!placed_ && !temp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
  }
  lock_ = base::Fd();
  if (!placed_) {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      ::rmdir(it->c_str());  // only while empty
    }
  }
}

base::Error Staged::Place() {
  std::string from = std::filesystem::path(temp_).filename().string();
  std::string to = std::filesystem::path(dest_).filename().string();
  int dir = parent_fd_.get();
  int rc = ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a folder is never renamed over
    // anything but an empty folder, and that is looked for first.
    struct stat st;
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      rc = ::renameat(dir, from.c_str(), dir, to.c_str());
    }
  }
  if (rc != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) {
      return base::Wrapf(base::kExists, "{1}: {0}", dest_);
    }
    return base::Errorf("rename {} {}: {}", temp_, dest_, base::ErrnoText(errno));
  }
  placed_ = true;
  static_cast<void>(base::SyncDir(dir, parent_));
  return {};
}

}  // namespace velt::ops
