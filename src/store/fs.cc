/*
 * Keeps named files below one root folder, working mostly through open folder descriptors instead
 * of full paths. A name is first cleaned so that it cannot climb above the root, then opened
 * relative to a root descriptor that is opened at first need and kept in shared state. Reading
 * operations take a missing root as an empty store, while writes, appends and locks make the
 * folders they need. Listings leave out the temporary files of atomic writes and remember which
 * folders had none; the first lock taken sweeps such files away and skips the folders so marked.
 * Appends and links are not synced one by one and need a Sync to last through a power cut.
 */
#include "store/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "base/io.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "store/errors.h"

namespace velt::store {

namespace {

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
    // After the last segment this is one past the end, which ends the loop.
    i = end + 1;
    if (seg.empty() || seg == ".") {
      continue;
    }
    if (seg == "..") {
      // A kept ".." must not be taken away by the next one. The relative "a/../../b" pushes and
      // drops "a", keeps the second ".." and gives "../b"; the rooted "/a/../../b" drops that ".."
      // and gives "/b".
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
  // Just a relative path can come out empty here, as "a/.." does; a rooted one has at least its
  // slash.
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
  // Rooting the name before cleaning is what holds it below the store: "../x" becomes "/../x" and
  // then "x".
  std::string rooted = "/";
  rooted.append(name);
  std::string cleaned = clean(rooted);
  // A name such as "." or "a/.." cleans to "/" and so gives the empty string, which path() refuses
  // like a bad name.
  return cleaned.substr(1);
}

// Tests the very start of the text, so it wants the last part of a name; a path with a folder in
// front would not match.
bool isTemp(std::string_view base) { return base.starts_with(base::kTempPrefix); }

base::Error linkRefused(std::string_view path) {
  return base::Errorf("{} is a symbolic link or lies below one; a carrier never follows one", path);
}

// The error of a failed open of `name` in the folder `dir`: a symbolic link
// gets its own message (O_NOFOLLOW reports one as ELOOP, or as ENOTDIR when
// a folder was asked for).
base::Error openError(int dir, const char* name, std::string_view op, std::string_view path,
                      int err) {
  struct stat st;
  // ENOTDIR also comes when a plain file stands where a folder should be, so a look at the entry
  // itself tells the two apart. The error number comes in as an argument because this call may
  // overwrite errno.
  if (err == ELOOP || (err == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(st.st_mode))) {
    return linkRefused(path);
  }
  return base::PathError(op, path, err);
}

// Opens the cleaned relative name `rel` below the folder `root` without
// following a symbolic link anywhere on the way: openat2(2) does that in one
// call; a kernel without it is walked one folder at a time with O_NOFOLLOW.
// -1 and errno on failure (ELOOP or ENOTDIR for a link).
int openBeneath(int root, const std::string& rel, int flags) {
  // Shared by the whole process, so the missing call is normally tried once. Relaxed order is
  // enough: the flag guards no other data, and a thread that still reads false just makes one more
  // failing call.
  static std::atomic<bool> without_openat2{false};
  if (!without_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    // Errors other than ENOSYS are the real answer for this name and go back with errno; ENOSYS
    // alone leads to the walk below.
    if (fd >= 0 || errno != ENOSYS) {
      return static_cast<int>(fd);
    }
    without_openat2.store(true, std::memory_order_relaxed);
  }
  // Owns the folder the walk stands in. Each assignment closes the folder before it, after the
  // next has been opened from it; `root` is never put in here and so stays open for its owner.
  base::Fd held;
  int dir = root;
  size_t start = 0;
  // "a/b/c" opens "a", then "b" within it; "c" is left for the last call, which takes the caller's
  // flags.
  for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = rel.substr(start, slash - start);
    int next = base::OpenAtRetry(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0) {
      return -1;
    }
    held = base::Fd(next);
    dir = next;
  }
  return base::OpenAtRetry(dir, rel.c_str() + start, flags | O_NOFOLLOW);
}

// The folder part and the last part of a cleaned relative name.
std::pair<std::string, std::string> splitLast(const std::string& rel) {
  // "a/b/c" gives "a/b" and "c"; a bare "c" gives an empty folder part, which stands for the root.
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) {
    return {"", rel};
  }
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// Visits every entry of the open folder `dir` (shown as `shown`) but "."
// and "..", with whether it is a folder and its identity; an entry gone
// while it is read is left out.
base::Error eachEntry(int dir, const std::string& shown,
                      const std::function<void(std::string_view, bool, uint64_t)>& visit) {
  // Opens "." afresh because the stream takes over its descriptor and closedir closes it, while
  // the caller goes on using `dir`. A new open also starts reading at the first entry.
  DIR* stream = ::fdopendir(base::OpenAtRetry(dir, ".", O_RDONLY | O_DIRECTORY));
  if (stream == nullptr) {
    return base::PathError("open", shown, errno);
  }
  // Kept and returned at the end, so that the stream is closed after an error too.
  base::Error failed;
  for (;;) {
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // must be cleared before each call, since the visitor may have changed it.
    errno = 0;
    dirent* ent = ::readdir(stream);
    if (ent == nullptr) {
      if (errno != 0) {
        failed = base::PathError("readdirent", shown, errno);
      }
      break;
    }
    std::string_view base = ent->d_name;
    if (base == "." || base == "..") {
      continue;
    }
    bool is_dir = ent->d_type == DT_DIR;
    bool is_file = ent->d_type == DT_REG;
    // Some file systems do not report the type of an entry, so it is looked up without following a
    // link.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
          continue;
        }
        failed = base::PathError("lstat", shown + "/" + std::string(base), errno);
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
      is_file = S_ISREG(st.st_mode);
    }
    // Anything but a regular file has no identity a stored file had.
    visit(base, is_dir, is_file ? ent->d_ino : 0);
  }
  ::closedir(stream);
  return failed;
}

// Visits every entry below the folder `at` (the cleaned relative name `rel`
// under `shown_root`) that is not a folder, with the open folder it sits in,
// that folder's relative name and its own name; folders are walked without
// following a symbolic link, on the heap however deep; a folder `skip`
// names (by its relative name) is not walked.
base::Error walkFiles(
    int at, const std::string& rel, const std::string& shown_root,
    const std::function<void(int, const std::string&, std::string_view, uint64_t)>& visit,
    const std::function<bool(const std::string&)>& skip = {}) {
  // A folder is opened while its parent is at hand and waits here open, so walking it later needs
  // no path from the root. The cost is one descriptor for each waiting folder.
  std::vector<std::pair<base::Fd, std::string>> todo;
  todo.emplace_back(base::Fd(base::OpenAtRetry(at, ".", O_RDONLY | O_DIRECTORY)), rel);
  while (!todo.empty()) {
    // Named apart, not bound together: a lambda below takes them in.
    base::Fd dir = std::move(todo.back().first);
    std::string here = std::move(todo.back().second);
    // The folder found last is walked first, so the visits come in no useful order; Catalog sorts
    // its result for that reason.
    todo.pop_back();
    std::string here_path = shown_root + "/" + here;
    if (!dir.valid()) {
      return base::PathError("open", here_path, errno);
    }
    // Gathered while the entries are read and opened afterwards, so the folder's stream is already
    // closed when the walk adds to its waiting descriptors.
    std::vector<std::string> subdirs;
    VELT_TRY(eachEntry(dir.get(), here_path, [&](std::string_view base, bool is_dir, uint64_t ino) {
      if (is_dir) {
        subdirs.emplace_back(base);
      } else {
        visit(dir.get(), here, base, ino);
      }
    }));
    for (const std::string& sub : subdirs) {
      std::string sub_rel = here + "/" + sub;
      // Leaving a folder out here leaves out all that lies below it, as it is not put on the list.
      if (skip && skip(sub_rel)) {
        continue;
      }
      int fd = base::OpenAtRetry(dir.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) {
        continue;  // gone during the walk
      }
      todo.emplace_back(base::Fd(fd), std::move(sub_rel));
    }
  }
  return {};
}

// Removes the temporary file `base` of an atomic write from the folder `dir`.
void removeTemp(int dir, std::string_view base) {
  // Other names pass through untouched, so a caller can hand over what it finds without a test of
  // its own. A failed removal is ignored; the sweep does its best and no more.
  if (isTemp(base)) {
    ::unlinkat(dir, std::string(base).c_str(), 0);
  }
}

}  // namespace

// State behind one lock: the root descriptor that operations start from, and what the sweep has to
// remember between a listing and the first lock.
struct FS::Shared {
  base::Mutex mu;
  // Not valid until the root folder has been opened, so rootFd tries again on each call until
  // then. Callers get the bare number and must not close it.
  base::Fd root GUARDED_BY(mu);
  bool swept GUARDED_BY(mu) = false;  // leftovers were cleared under the lock once
  // Folders whose listing found no leftovers: the sweep need not walk them.
  std::set<std::string> clean GUARDED_BY(mu);
};

// Touches no disk: the root is opened, or made, by the first operation that needs it, so a store
// may be set up on a folder that does not exist yet.
FS::FS(std::string root, base::Durable durable)
    : root_(std::move(root)),
      clean_root_(clean(root_)),
      durable_(durable),
      shared_(std::make_shared<Shared>()) {}

// Serves as the check of a name as well as its full path for messages. Other methods call it first
// and can then use cleanName without testing for an empty result.
base::Result<std::string> FS::path(std::string_view name) const {
  std::string cleaned = cleanName(name);
  if (cleaned.empty()) {
    return badName(name);
  }
  // The two special roots keep the result plain: "a" and not "./a" below ".", "/a" and not "//a"
  // below "/".
  if (clean_root_ == ".") {
    return cleaned;
  }
  if (clean_root_ == "/") {
    return "/" + cleaned;
  }
  return clean_root_ + "/" + cleaned;
}

std::string FS::shownDir(const std::string& rel) const {
  return rel.empty() ? clean_root_ : clean_root_ + "/" + rel;
}

// Gives -1 without an error when the root is missing and `create` is false, which reading callers
// turn into an empty answer. The lock is held throughout, so two threads cannot both open the root
// and replace each other's descriptor.
base::Result<int> FS::rootFd(bool create) {
  base::MutexLock lock(shared_->mu);
  if (shared_->root.valid()) {
    return shared_->root.get();
  }
  // Opened without O_NOFOLLOW, so the root itself may be reached through a symbolic link; links
  // are refused from there down.
  int fd = base::OpenRetry(clean_root_.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == ENOENT) {
    if (!create) {
      return -1;
    }
    VELT_TRY(base::MakeDirs(clean_root_, 0700));
    fd = base::OpenRetry(clean_root_.c_str(), O_RDONLY | O_DIRECTORY);
  }
  if (fd < 0) {
    return base::PathError("open", clean_root_, errno);
  }
  shared_->root = base::Fd(fd);
  return fd;
}

base::Result<base::Fd> FS::openDir(const std::string& rel, bool create) {
  VELT_ASSIGN_OR_RETURN(int root, rootFd(create));
  // Unlike a listing, this has no empty answer to give, so a missing root becomes ENOENT.
  if (root < 0) {
    return base::PathError("open", clean_root_, ENOENT);
  }
  if (!rel.empty()) {
    // Nearly always there already: one call, then the walk below only to
    // make what is missing or to say what is in the way.
    int there = openBeneath(root, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // A failure is not reported from here: the walk below goes part by part and can name the one
    // that is in the way.
    if (there >= 0) {
      return base::Fd(there);
    }
  }
  // A second descriptor for the root, because the one returned is closed by its owner and the
  // shared one must stay open. With an empty `rel` the loop does not run and this is the result.
  base::Fd dir(base::OpenAtRetry(root, ".", O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) {
    return base::PathError("open", clean_root_, errno);
  }
  std::string shown = clean_root_;
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? slash : slash - start);
    start = slash == std::string::npos ? rel.size() : slash + 1;
    shown += "/" + part;
    int next = base::OpenAtRetry(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means another thread or process made the folder since the failed open. The open
      // that follows decides whether what is there can be used.
      if (::mkdirat(dir.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
        return base::PathError("mkdir", shown, errno);
      }
      // The new entry is recorded in its parent, so it is the parent that is synced, before going
      // down. Without this a power cut could lose the folder together with a file synced inside
      // it.
      if (durable_ == base::Durable::kYes) {
        VELT_TRY(base::SyncDir(dir.get(), shown));
      }
      next = base::OpenAtRetry(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    }
    if (next < 0) {
      return openError(dir.get(), part.c_str(), "open", shown, errno);
    }
    // Closes the parent, so it has to come after the last use of it, the error report included.
    dir = base::Fd(next);
  }
  return dir;
}

base::Result<bool> FS::Exists(std::string_view name) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    return false;
  }
  // O_PATH asks for no right to read the file and does not wait on a FIFO. Together with
  // O_NOFOLLOW it opens a link in the last place as itself, so a dangling link counts as there;
  // with openat2 a link earlier on the way gives ELOOP.
  base::Fd fd(openBeneath(root, cleanName(name), O_PATH | O_NOFOLLOW));
  if (fd.valid()) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  if (errno == ELOOP) {
    return linkRefused(p);
  }
  return base::PathError("stat", p, errno);
}

base::Result<std::vector<std::string>> FS::List(std::string_view prefix) {
  // Order and rules are those of Catalog; the identities are dropped.
  VELT_ASSIGN_OR_RETURN(std::vector<Listed> listed, Catalog(prefix));
  std::vector<std::string> out;
  out.reserve(listed.size());
  for (Listed& l : listed) {
    out.push_back(std::move(l.name));
  }
  return out;
}

base::Result<std::vector<Listed>> FS::Catalog(std::string_view prefix) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(prefix));
  std::vector<Listed> out;
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  // A missing root or prefix is an empty listing and no error, as a folder is made when the first
  // file is put in it.
  if (root < 0) {
    return out;
  }
  std::string rel = cleanName(prefix);
  base::Fd at(openBeneath(root, rel, O_PATH | O_NOFOLLOW));
  if (!at.valid()) {
    if (errno == ENOENT) {
      return out;
    }
    return errno == ELOOP ? linkRefused(p) : base::PathError("lstat", p, errno);
  }
  // The open above took a file, a folder or a link alike, so the type is asked of the descriptor
  // and cannot change between the two calls.
  struct stat st;
  if (::fstat(at.get(), &st) != 0) {
    return base::PathError("lstat", p, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    // The prefix names a file (or a link): it is its own listing.
    if (!isTemp(splitLast(rel).second)) {
      out.push_back(Listed{rel, st.st_ino});
    }
    return out;
  }
  bool leftovers = false;
  // The O_PATH descriptor cannot be read itself, but walkFiles can open "." relative to it.
  VELT_TRY(walkFiles(at.get(), rel, clean_root_,
                     [&](int, const std::string& here, std::string_view base, uint64_t ino) {
                       if (!isTemp(base)) {
                         out.push_back(Listed{here + "/" + std::string(base), ino});
                       } else {
                         leftovers = true;
                       }
                     }));
  {
    // The walk went through the whole tree, so the mark speaks for all below `rel`, and the sweep
    // may pass over it as one. It is set after the walk succeeded; a failed one returns above and
    // leaves the marks as they were.
    base::MutexLock hold(shared_->mu);
    if (leftovers) {
      shared_->clean.erase(rel);
    } else {
      shared_->clean.insert(rel);
    }
  }
  // Sorted by bytes, so the result does not depend on the order in which the disk gives its
  // entries.
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// Looks at one folder without going into those below it, and so leaves the clean marks alone: it
// has not seen enough to set one.
base::Result<std::vector<std::string>> FS::Files(std::string_view dir) {
  std::vector<std::string> out;
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    return out;
  }
  std::string rel;
  std::string shown = clean_root_;
  // An empty `dir` stands for the root here, though path() would refuse it as a name.
  if (!dir.empty()) {
    VELT_ASSIGN_OR_RETURN(shown, path(dir));
    rel = cleanName(dir);
  }
  int fd = rel.empty() ? base::OpenAtRetry(root, ".", O_RDONLY | O_DIRECTORY)
                       : openBeneath(root, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    // Saved because the fstatat below may overwrite it before the last message is made.
    int err = errno;
    if (err == ENOENT) {
      return out;
    }
    struct stat st;
    if (err == ELOOP ||
        (err == ENOTDIR && ::fstatat(root, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode))) {
      return linkRefused(shown);
    }
    return base::PathError("open", shown, err);
  }
  base::Fd held(fd);
  VELT_TRY(eachEntry(held.get(), shown, [&](std::string_view base, bool is_dir, uint64_t) {
    if (!is_dir && !isTemp(base)) {
      out.push_back(rel.empty() ? std::string(base) : rel + "/" + std::string(base));
    }
  }));
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<FS::Whole> FS::openWhole(std::string_view name, size_t limit) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    // A missing root and a missing file give the same kind, so a caller has one case to test.
    return base::Wrapf(kNotFound, "{}: {}", name);
  }
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, and O_NOCTTY keeps
  // a terminal from becoming the process's own.
  base::Fd fd(openBeneath(root, cleanName(name), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      return base::Wrapf(kNotFound, "{}: {}", name);
    }
    return errno == ELOOP ? linkRefused(p) : base::PathError("open", p, errno);
  }
  VELT_ASSIGN_OR_RETURN(uint64_t size, base::RegularSize(fd.get(), p));
  // Tested before a buffer is made, so a file that is too large costs no memory. A size equal to
  // the limit passes.
  if (size > limit) {
    return base::Wrapf(kOverLimit, "{}: {} ({} > {})", name, size, limit);
  }
  return Whole{std::move(fd), size, std::move(p)};
}

// One body for both buffer types; they differ just in how the memory for the content is held.
template <typename Buffer>
base::Result<Buffer> FS::readWhole(std::string_view name, size_t limit) {
  VELT_ASSIGN_OR_RETURN(Whole w, openWhole(name, limit));
  Buffer out(w.size);
  VELT_ASSIGN_OR_RETURN(
      size_t got, base::ReadUpTo(w.fd.get(), std::span<uint8_t>(out.data(), out.size()), w.shown));
  // A file that shrank after its size was taken is an error and not a shorter result. One that
  // grew gives the bytes it had at first, as the buffer ends there.
  if (got != w.size) {
    return base::Errorf("carrier: short read: {}", w.shown);
  }
  return out;
}

base::Result<base::Bytes> FS::Read(std::string_view name, size_t limit) {
  return readWhole<base::Bytes>(name, limit);
}

base::Result<base::HugeBytes> FS::ReadLarge(std::string_view name, size_t limit) {
  return readWhole<base::HugeBytes>(name, limit);
}

base::Error FS::write(std::string_view name, base::ByteView data, base::Replace replace) {
  // Called for its check alone; a refused name would otherwise go on as an empty one.
  VELT_TRY(path(name).error());
  auto [dir_rel, base_name] = splitLast(cleanName(name));
  // Makes the missing folders, the root included, so a caller need not prepare any before a write.
  VELT_ASSIGN_OR_RETURN(base::Fd dir, openDir(dir_rel, true));
  std::string shown = shownDir(dir_rel);
  return base::WriteFileAt(dir.get(), shown, base_name, data, replace, durable_);
}

base::Error FS::Write(std::string_view name, base::ByteView data) {
  return write(name, data, base::Replace::kYes);
}

base::Error FS::WriteNew(std::string_view name, base::ByteView data) {
  return write(name, data, base::Replace::kNo);
}

base::Error FS::Remove(std::string_view name) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  // Makes removing an absent name a success, even where its folder or the root is missing; openDir
  // alone would report those as errors.
  VELT_ASSIGN_OR_RETURN(bool there, Exists(name));
  if (!there) {
    return {};
  }
  auto [dir_rel, base_name] = splitLast(cleanName(name));
  VELT_ASSIGN_OR_RETURN(base::Fd dir, openDir(dir_rel, false));
  if (::unlinkat(dir.get(), base_name.c_str(), 0) != 0) {
    // Another process may have removed it since the check, which is the outcome asked for.
    return errno == ENOENT ? base::Error() : base::PathError("remove", p, errno);
  }
  // The removal is a change to the folder; unsynced, the name could be back after a power cut.
  if (durable_ == base::Durable::kYes) {
    std::string shown = shownDir(dir_rel);
    VELT_TRY(base::SyncDir(dir.get(), shown));
  }
  return {};
}

base::Error FS::LinkTo(std::string_view name, FS& to, std::string_view as, size_t limit) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  VELT_ASSIGN_OR_RETURN(std::string q, to.path(as));
  auto [dir_rel, base_name] = splitLast(cleanName(name));
  auto [to_rel, to_name] = splitLast(cleanName(as));
  // The source folder has to exist already, while the target's folders are made.
  VELT_ASSIGN_OR_RETURN(base::Fd from, openDir(dir_rel, false));
  VELT_ASSIGN_OR_RETURN(base::Fd into, to.openDir(to_rel, true));
  // Only a regular file: the link is of the name itself, never followed.
  struct stat st;
  if (::fstatat(from.get(), base_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::PathError("lstat", p, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return base::Errorf("{} is not a regular file", p);
  }
  // From here on both names are one file, so an append through either shows in both. Flags of 0
  // mean that a link put in place of the source since the check is not followed.
  if (::linkat(from.get(), base_name.c_str(), into.get(), to_name.c_str(), 0) == 0) {
    return {};
  }
  // An existing target is kept, and its own error kind lets the caller tell this from a failure.
  if (errno == EEXIST) {
    return base::Wrapf(base::kExists, "{}: {}", q);
  }
  // These four say that a hard link cannot be had here: another file system, one that does not
  // allow links, or a file with too many names. Other errors are real failures.
  if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
    return base::PathError("link", q, errno);
  }
  // A disk without hard links (or a file with too many): a copy.
  VELT_ASSIGN_OR_RETURN(base::Bytes bytes, Read(name, limit));
  std::string shown = to.shownDir(to_rel);
  // Keeps to the terms of a link: an existing target is not replaced and nothing is synced here.
  // `limit` bears on this path alone, through the Read above.
  return base::WriteFileAt(into.get(), shown, to_name, bytes, base::Replace::kNo,
                           base::Durable::kNo);
}

base::Error FS::Sync() {
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    return {};
  }
  // Flushes the whole file system the root is on, which covers the appends and links made since
  // the last call.
  if (::syncfs(root) != 0) {
    return base::PathError("syncfs", clean_root_, errno);
  }
  return {};
}

base::Error FS::RemoveAll(const std::vector<std::string>& names) {
  // Grouped so that each folder is opened once and synced once, however many of its names go.
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const std::string& name : names) {
    // The names are checked in this first loop, so a bad one is refused before anything is
    // removed.
    VELT_TRY(path(name).error());
    auto [dir_rel, base_name] = splitLast(cleanName(name));
    by_folder[dir_rel].push_back(base_name);
  }
  for (const auto& [dir_rel, bases] : by_folder) {
    base::Result<base::Fd> dir = openDir(dir_rel, false);
    if (!dir.ok()) {
      continue;  // gone already, with everything in it
    }
    std::string shown = shownDir(dir_rel);
    for (const std::string& base_name : bases) {
      // A name already gone counts as removed, so a batch that stopped part-way can be run again
      // with the same names.
      if (::unlinkat(dir->get(), base_name.c_str(), 0) != 0 && errno != ENOENT) {
        return base::PathError("remove", shown + "/" + base_name, errno);
      }
    }
    if (durable_ == base::Durable::kYes) {
      VELT_TRY(base::SyncDir(dir->get(), shown));
    }
  }
  return {};
}

base::Error FS::RemoveFolder(std::string_view dir) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(dir));
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    return {};
  }
  auto [parent_rel, base_name] = splitLast(cleanName(dir));
  base::Result<base::Fd> parent = openDir(parent_rel, false);
  if (!parent.ok()) {
    return {};  // nothing there to remove
  }
  // AT_REMOVEDIR takes away an empty folder and no other, so files still inside are not lost.
  if (::unlinkat(parent->get(), base_name.c_str(), AT_REMOVEDIR) != 0) {
    // A folder that still has entries is left and counts as success; POSIX lets a system report it
    // with either of the last two codes. A caller therefore cannot conclude from success that the
    // folder is gone.
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) {
      return {};
    }
    return base::PathError("remove", p, errno);
  }
  if (durable_ == base::Durable::kYes) {
    std::string shown = shownDir(parent_rel);
    VELT_TRY(base::SyncDir(parent->get(), shown));
  }
  return {};
}

base::Result<std::string> FS::Identity() {
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    // A root that does not exist has the empty identity, which the format below cannot produce.
    return std::string();
  }
  struct statx st {};
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so the answer is for
  // the folder in use even if its path now leads elsewhere.
  if (::statx(root, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) {
    return base::PathError("stat", clean_root_, errno);
  }
  uint64_t born_ns = 0;
  // Not all file systems keep a birth time; without one the last field is 0, as in "8:1:42:0".
  // Where there is one, it tells a folder from a later one that got the same inode number.
  if ((st.stx_mask & STATX_BTIME) != 0) {
    born_ns = uint64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
  }
  return fmt::format("{}:{}:{}:{}", st.stx_dev_major, st.stx_dev_minor, st.stx_ino, born_ns);
}

base::Error FS::Append(std::string_view name, base::ByteView data) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(name));
  auto [dir_rel, base_name] = splitLast(cleanName(name));
  VELT_ASSIGN_OR_RETURN(base::Fd dir, openDir(dir_rel, true));
  // O_APPEND makes the kernel place each write at the end of the file as it is then, and O_CREAT
  // lets the first append make the file.
  base::Fd fd(base::OpenAtRetry(dir.get(), base_name.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return openError(dir.get(), base_name.c_str(), "open", p, errno);
  }
  struct stat st;
  // O_NOFOLLOW keeps out links but not a device or a FIFO, so the type is checked before a byte is
  // written.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Errorf("{} is not a regular file", p);
  }
  // Written in place, so a failure can leave part of the data at the end of the file. Nothing is
  // synced here, whatever `durable_` says; that takes a Sync.
  VELT_TRY(base::WriteAll(fd.get(), base::AsText(data), p));
  return fd.Close(p);
}

base::Error FS::MakeFolders(std::string_view dir, const std::vector<std::string>& names) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(dir));
  VELT_ASSIGN_OR_RETURN(base::Fd at, openDir(cleanName(dir), true));
  bool made = false;
  for (const std::string& name : names) {
    // These names go to the kernel as they are, without cleanName, so one with a slash or a dot
    // name would make or name something outside this folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return base::Errorf("carrier: bad name {}", base::Quote(name));
    }
    if (::mkdirat(at.get(), name.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return base::PathError("mkdir", p + "/" + name, errno);
    }
  }
  // One sync covers all the new folders, and none is made when they were all there before.
  if (made && durable_ == base::Durable::kYes) {
    VELT_TRY(base::SyncDir(at.get(), p));
  }
  return {};
}

base::Result<base::Fd> FS::Lock(std::string_view dir) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(dir));
  VELT_ASSIGN_OR_RETURN(base::Fd fd, openDir(cleanName(dir), true));
  // The lock is on the folder itself, so there is no lock file to leave behind. It belongs to the
  // open descriptor and lasts until that is closed, so the caller must keep the returned Fd as
  // long as it needs the lock. A signal just restarts the wait.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return base::PathError("lock", p, errno);
    }
  }
  // Done while the lock is held, when another writer that takes the same lock cannot be between
  // its temporary file and the rename.
  sweep(fd.get(), cleanName(dir));
  return fd;
}

base::Result<std::optional<base::Fd>> FS::TryLock(std::string_view dir) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(dir));
  VELT_ASSIGN_OR_RETURN(base::Fd fd, openDir(cleanName(dir), true));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Someone else holds the lock: an empty result and no error, and no sweep, since their
    // temporary files may be in use.
    if (errno == EWOULDBLOCK) {
      return std::optional<base::Fd>();
    }
    if (errno != EINTR) {
      return base::PathError("lock", p, errno);
    }
  }
  sweep(fd.get(), cleanName(dir));
  return std::optional<base::Fd>(std::move(fd));
}

void FS::sweep(int locked, const std::string& rel) {
  std::set<std::string> clean;
  {
    base::MutexLock hold(shared_->mu);
    // The flag is set before the work and not after it, so a second lock returns at once, even
    // while the first sweep is running or if it failed.
    if (shared_->swept) {
      return;
    }
    shared_->swept = true;
    // Copied so that the walk runs without the mutex, which other operations need and which rootFd
    // takes again below.
    clean = shared_->clean;
  }
  // What cannot be walked or removed stays; it is never read as stored. A
  // folder listed just before with nothing left over in it (the objects,
  // as a ledger is opened, or known unchanged since such a listing) is not
  // walked again.
  DIR* top = ::fdopendir(base::OpenAtRetry(locked, ".", O_RDONLY | O_DIRECTORY));
  if (top != nullptr) {
    while (dirent* ent = ::readdir(top)) {
      std::string_view base = ent->d_name;
      if (base == "." || base == "..") {
        continue;
      }
      if (ent->d_type != DT_DIR) {
        removeTemp(::dirfd(top), base);
        continue;
      }
      std::string sub = rel + "/" + std::string(base);
      // The marks hold names relative to the root, so `sub` starts with the locked folder's own
      // name.
      if (clean.contains(sub)) {
        continue;
      }
      base::Fd at(
          base::OpenAtRetry(::dirfd(top), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
      if (at.valid()) {
        static_cast<void>(walkFiles(
            at.get(), sub, clean_root_,
            [](int dir, const std::string&, std::string_view name, uint64_t) {
              removeTemp(dir, name);
            },
            [&clean](const std::string& below) { return clean.contains(below); }));
      }
    }
    ::closedir(top);
  }
  // The root has leftovers of its own from files written directly in it. Just its own entries are
  // looked at; folders beside the locked one are not entered.
  base::Result<int> root = rootFd(false);
  if (!root.ok() || *root < 0) {
    return;
  }
  DIR* stream = ::fdopendir(base::OpenAtRetry(*root, ".", O_RDONLY | O_DIRECTORY));
  if (stream == nullptr) {
    return;
  }
  while (dirent* ent = ::readdir(stream)) {
    // An entry of unknown type is tried as well: unlinkat without AT_REMOVEDIR does not remove a
    // folder.
    if (ent->d_type != DT_DIR) {
      removeTemp(::dirfd(stream), ent->d_name);
    }
  }
  ::closedir(stream);
}

base::Result<std::optional<Stamp>> FS::StampOf(std::string_view dir) {
  VELT_ASSIGN_OR_RETURN(std::string p, path(dir));
  VELT_ASSIGN_OR_RETURN(int root, rootFd(false));
  if (root < 0) {
    return std::optional<Stamp>();
  }
  struct stat st;
  if (::fstatat(root, cleanName(dir).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A folder that is not there has no stamp, and neither has one with a plain file on the way to
    // it.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::optional<Stamp>();
    }
    return base::PathError("lstat", p, errno);
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  // A file system's clock ticks coarsely (a few milliseconds, seconds on
  // some): a change made later in the tick of the last one keeps the stamp.
  // Two seconds on, any change moves it.
  constexpr int64_t kSettled = 2'000'000'000;
  // The change time moves when an entry is added, removed or renamed in this folder, and a program
  // cannot set it back as it can the modification time. Changes inside a folder below do not move
  // it.
  int64_t changed = ns(st.st_ctim);
  // A folder changed 1.5 seconds ago gives no stamp, one changed 3 seconds ago gives its inode and
  // change time. A change time ahead of the clock gives none either.
  if (!S_ISDIR(st.st_mode) || changed > ns(now) - kSettled) {
    return std::optional<Stamp>();
  }
  return std::optional<Stamp>(Stamp{static_cast<uint64_t>(st.st_ino), changed});
}

bool FS::ListedClean(std::string_view dir) {
  base::MutexLock hold(shared_->mu);
  // Looks for this very folder: a mark on "a" does not answer for "a/b", though the sweep would
  // pass over both.
  return shared_->clean.contains(cleanName(dir));
}

void FS::NoteClean(std::string_view dir) {
  base::MutexLock hold(shared_->mu);
  // The caller vouches for the whole tree below `dir`, as the sweep will not look into it. For
  // that the note has to come before the first lock; after it the sweep has already run.
  shared_->clean.insert(cleanName(dir));
}

}  // namespace velt::store
