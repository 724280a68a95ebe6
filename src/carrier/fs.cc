#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/file.h"
#include "base/quote.h"
#include "carrier/errors.h"
#include "carrier/store.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kTempPrefix = ".velt-tmp-";

// Lexical cleaning of a slash-separated path: repeated slashes collapse, "."
// segments go, ".." removes the segment before it (at the top of a rooted
// path it stays at the top). The empty path cleans to ".".
std::string clean(std::string_view p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  size_t leading_up = 0;  // ".." segments kept at the front of a relative path
  size_t i = 0;
  while (i < p.size()) {
    size_t end = p.find('/', i);
    if (end == std::string_view::npos) {
      end = p.size();
    }
    std::string_view seg = p.substr(i, end - i);
    i = end + 1;
    if (seg.empty() || seg == ".") {
      continue;
    }
    if (seg == "..") {
      if (parts.size() > leading_up) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
        ++leading_up;
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out += '/';
    }
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

base::Error badName(std::string_view name) {
  return base::Errorf("carrier: bad name {}", base::Quote(name));
}

// The name rooted and cleaned, without its leading slash ("a/../../b" is
// "b"); empty when the name is refused.
std::string cleanName(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos) {
    return "";
  }
  std::string rooted = "/";
  rooted.append(name);
  std::string cleaned = clean(rooted);
  return cleaned.substr(1);
}

// The folder part of a file path.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Fills `buf` from `fd`; a read that returns nothing ends early.
// Reads below this many bytes go through a buffer on the stack.
constexpr size_t kSmallRead = 16384;

base::Error readFull(int fd, uint8_t* buf, size_t size, const std::string& path) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return base::PathError("read", path, errno);
    }
    if (n == 0) {
      return base::Errorf("carrier: short read: {}", path);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Removes a temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!committed_) {
      ::unlink(path_.c_str());
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

// Creates a fresh owner-only temporary file in `dir`; -1 with errno set on
// failure, the chosen path in `path`.
int makeTemp(const std::string& dir, std::string& path) {
  path = dir;
  path += '/';
  path.append(kTempPrefix);
  path += "XXXXXX";
  int fd;
  do {
    fd = ::mkostemp(path.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool isTemp(std::string_view base) { return base.starts_with(kTempPrefix); }

// Records every non-folder below the folder `path` (named `rel` relative to
// the root). Entries that vanish during the walk are passed over.
base::Error walk(const std::string& path, const std::string& rel, std::vector<std::string>& out) {
  int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    return errno == ENOENT ? base::Error() : base::PathError("open", path, errno);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return base::PathError("open", path, err);
  }
  std::vector<std::string> subdirs;
  base::Error failed;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        failed = base::PathError("readdirent", path, errno);
      }
      break;
    }
    std::string_view base = ent->d_name;
    if (base == "." || base == "..") {
      continue;
    }
    bool is_dir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          continue;
        }
        failed = base::PathError("lstat", path + "/" + std::string(base), errno);
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      subdirs.emplace_back(base);
    } else if (!isTemp(base)) {
      out.push_back(rel + "/" + std::string(base));
    }
  }
  ::closedir(dir);
  if (failed) {
    return failed;
  }
  for (const std::string& sub : subdirs) {
    VELT_TRY(walk(path + "/" + sub, rel + "/" + sub, out));
  }
  return {};
}

}  // namespace

FS::FS(std::string root) : root_(std::move(root)), clean_root_(clean(root_)) {}

base::Result<std::string> FS::path(std::string_view name) const {
  std::string cleaned = cleanName(name);
  if (cleaned.empty()) {
    return badName(name);
  }
  if (clean_root_ == ".") {
    return cleaned;
  }
  if (clean_root_ == "/") {
    return "/" + cleaned;
  }
  return clean_root_ + "/" + cleaned;
}

base::Result<bool> FS::Exists(std::string_view name) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return base::PathError("stat", p, errno);
}

base::Result<std::vector<std::string>> FS::List(std::string_view prefix) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(prefix));
  std::string rel = cleanName(prefix);
  std::vector<std::string> out;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return out;
    }
    return base::PathError("lstat", p, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    // The prefix names a file (or a link): it is its own listing.
    std::string_view base = std::string_view(rel).substr(rel.rfind('/') + 1);
    if (!isTemp(base)) {
      out.push_back(rel);
    }
    return out;
  }
  VELT_TRY(walk(p, rel, out));
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<base::Bytes> FS::Read(std::string_view name, size_t limit) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  Fd fd(openRetry(p.c_str(), O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return base::Wrapf(kNotFound, "{}: {}", name);
    }
    return base::PathError("open", p, errno);
  }
  if (limit < kSmallRead) {
    // Small files (every sealed object) are read to their end into a buffer
    // one byte larger than the limit, which spares asking for the size: only
    // a file that fills the buffer is over the limit, and only then is its
    // size asked for the message.
    std::array<uint8_t, kSmallRead> buf;
    size_t done = 0;
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data() + done, limit + 1 - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return base::PathError("read", p, errno);
      }
      if (n == 0) {
        break;
      }
      done += static_cast<size_t>(n);
      if (done > limit) {
        struct stat st;
        size_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<size_t>(st.st_size) : done;
        return base::Wrapf(kOverLimit, "{}: {} ({} > {})", name, size, limit);
      }
    }
    return base::Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(done));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return base::PathError("stat", p, errno);
  }
  auto size = static_cast<size_t>(st.st_size);
  if (size > limit) {
    return base::Wrapf(kOverLimit, "{}: {} ({} > {})", name, size, limit);
  }
  base::Bytes out(size);
  VELT_TRY(readFull(fd.get(), out.data(), size, p));
  return out;
}

base::Error FS::Write(std::string_view name, base::ByteView data) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  std::string dir = parentOf(p);
  std::string tmp_path;
  int raw = makeTemp(dir, tmp_path);
  if (raw < 0 && errno == ENOENT) {
    VELT_TRY(base::MakeDirs(dir, 0700));
    raw = makeTemp(dir, tmp_path);
  }
  if (raw < 0) {
    return base::PathError("open", tmp_path, errno);
  }
  Fd fd(raw);
  TempFile tmp(tmp_path);
  // Owner-only whatever the umask; mkostemp already asked for 0600.
  if (::fchmod(fd.get(), 0600) != 0) {
    return base::PathError("chmod", tmp.path(), errno);
  }
  VELT_TRY(base::WriteAll(fd.get(), base::AsText(data), tmp.path()));
  if (::fsync(fd.get()) != 0) {
    return base::PathError("sync", tmp.path(), errno);
  }
  if (fd.Close() != 0) {
    return base::PathError("close", tmp.path(), errno);
  }
  if (::rename(tmp.path().c_str(), p.c_str()) != 0) {
    return base::Errorf("rename {} {}: {}", tmp.path(), p, base::ErrnoText(errno));
  }
  tmp.Commit();
  // Makes the rename durable; a folder that cannot be synced changes nothing
  // about the outcome.
  int dfd = openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace velt::carrier
