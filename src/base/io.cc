/*
 * Does file input and output on descriptors held by Fd, with size limits on reading and
 * all-or-nothing creation on writing. Reads open a path once, check that it is a regular file and
 * take its size from that same descriptor before allocating. Writes fill a temporary or unnamed
 * file in the target's folder and give it the final name only when it is complete, so nobody sees
 * half a file under that name. Errors that callers must tell apart wrap a fixed kind; the others
 * carry just the operation, the path and the system's reason.
 */
#include "base/io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/bytes.h"

namespace velt::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // The second letter is checked so that a text opening with two capitals isn't half lowered.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

void Fd::reset(int fd) {
  // Negative means that nothing is held, so there is nothing to close.
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

Error Fd::Close(std::string_view shown) {
  // Ownership is given up first, so the descriptor isn't closed again whatever close returns.
  // EINTR counts as success: Linux has already freed the number, and a retry could close a file
  // another thread has just opened.
  int fd = Release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return PathError("close", shown, errno);
  }
  return {};
}

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is added here for all callers, so started programs don't inherit the descriptor.
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetry(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Asks the open descriptor and not the path, so the answer is about the file that will be read
// even if the path is replaced meanwhile.
Result<uint64_t> RegularSize(int fd, std::string_view shown) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return PathError("stat", shown, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Wrapf(kNotRegular, "{1} is {0}", shown);
  }
  return static_cast<uint64_t>(st.st_size);
}

Result<RegularFile> OpenRegular(const std::string& path, Links links) {
  // With O_NONBLOCK, opening a named pipe doesn't wait for a writer; RegularSize() then turns the
  // pipe away. O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  Fd fd(OpenRetry(path.c_str(), flags));
  if (!fd.valid()) {
    // Saved because the lstat below may change errno.
    int err = errno;
    struct stat st;
    // ELOOP can also come from a ring of links among the parent folders, so lstat confirms that
    // the last part itself is a link.
    if (err == ELOOP && links == Links::kRefuse && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Errorf("{} is a symbolic link; not following it", path);
    }
    if (err == ENOENT) {
      // Keeps the usual "open PATH: reason" text while letting callers test for kMissing.
      return Error::Wrap(kMissing, PathError("open", path, err).Message());
    }
    return PathError("open", path, err);
  }
  VELT_ASSIGN_OR_RETURN(uint64_t size, RegularSize(fd.get(), path));
  return RegularFile{std::move(fd), size};
}

// A count below the buffer's size means the input ended; a full buffer doesn't tell whether more
// follows.
Result<size_t> ReadUpTo(int fd, std::span<uint8_t> buf, std::string_view shown) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return PathError("read", shown, errno);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

Error WriteAll(int fd, std::string_view data, std::string_view shown) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return PathError("write", shown, errno);
    }
    // After a partial write only the unwritten tail remains in the view.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error ReadExactly(int fd, std::span<uint8_t> buf, std::string_view shown) {
  VELT_ASSIGN_OR_RETURN(size_t n, ReadUpTo(fd, buf, shown));
  // Happens when the file shrinks after its size was taken. Bytes appended since then are simply
  // not read.
  if (n != buf.size()) {
    return Errorf("read {}: short read", shown);
  }
  return {};
}

namespace {

Error tooLarge(std::string_view path, uint64_t size, size_t limit) {
  // {0} is the kind's own text, so the path is {1} and the numbers start at {2}.
  return Wrapf(kTooLarge, "{1} is {0}: {2} bytes, over the limit of {3}", path, size, limit);
}

}  // namespace

Result<Bytes> ReadFileLimited(const std::string& path, size_t limit, Links links) {
  VELT_ASSIGN_OR_RETURN(RegularFile f, OpenRegular(path, links));
  // Checked before the buffer is made, so the limit also bounds the memory used.
  if (f.size > limit) {
    return tooLarge(path, f.size, limit);
  }
  Bytes out(f.size);
  VELT_TRY(ReadExactly(f.fd.get(), out, path));
  return out;
}

Result<Secret> ReadSecretFile(const std::string& path, size_t limit, Links links) {
  VELT_ASSIGN_OR_RETURN(RegularFile f, OpenRegular(path, links));
  if (f.size > limit) {
    return tooLarge(path, f.size, limit);
  }
  // The bytes are read straight into the Secret, with no stop in an ordinary buffer.
  Secret out(f.size);
  VELT_TRY(ReadExactly(f.fd.get(), std::span<uint8_t>(out.data(), out.size()), path));
  return out;
}

Result<Secret> ReadSecretStream(int fd, size_t limit, std::string_view shown) {
  // A stream has no size to ask for, so one extra byte tells a full input from one that is too
  // long: with a limit of 4, reading 4 bytes is accepted and reading 5 is refused.
  Secret buf(limit + 1);
  VELT_ASSIGN_OR_RETURN(size_t n, ReadUpTo(fd, std::span<uint8_t>(buf.data(), buf.size()), shown));
  if (n > limit) {
    return Wrapf(kTooLarge, "{1} holds more than {2} bytes", shown, limit);
  }
  return Secret(buf.view().first(n));
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat doesn't follow links, so a dangling one counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// A name for a temporary file: the prefix and 16 random hexadecimal digits.
std::string tempName() {
  uint8_t bytes[8] = {};
  // GRND_NONBLOCK makes the call fail rather than wait when the system's random pool isn't ready
  // yet.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Unpredictability is not needed here, only a name that is likely free.
    static unsigned counter = 0;
    // The process number separates processes and the counter separates calls. A clash does no
    // harm, as WriteFileAt() then tries another name.
    unsigned long v = static_cast<unsigned long>(::getpid()) * 1000003UL + ++counter;
    std::memcpy(bytes, &v, sizeof v < sizeof bytes ? sizeof v : sizeof bytes);
  }
  return std::string(kTempPrefix) + Hex(bytes);
}

std::string joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // Adds a slash only where one is needed: "/" and "f" give "/f", and an empty folder gives plain
  // "f".
  if (!out.empty() && out.back() != '/') {
    out += '/';
  }
  out.append(name);
  return out;
}

// Moves `from` onto `to` in one folder without ever replacing `to`.
int renameNoReplace(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // Just these two codes lead to the fallback; others, EEXIST among them, go back to the caller in
  // errno.
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  // A file system without the flag: a hard link never replaces either.
  if (::linkat(dir, from, dir, to, 0) != 0) {
    return -1;
  }
  ::unlinkat(dir, from, 0);
  return 0;
}

}  // namespace

Error SyncDir(int dir, std::string_view shown) {
  if (::fsync(dir) != 0) {
    return PathError("sync", shown, errno);
  }
  return {};
}

// The steps must keep this order: write, sync, close, rename. Renaming before the sync could leave
// the final name on incomplete data after a crash. The temporary file sits in the same folder
// because a rename can't cross file systems.
Error WriteFileAt(int dir, std::string_view dir_shown, std::string_view name, ByteView data,
                  Replace replace, Durable durable) {
  std::string target(name);
  std::string tmp;
  Fd fd;
  // Only a name already taken is worth another try; any other error ends the loop at once and is
  // reported below.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = tempName();
    fd = Fd(OpenAtRetry(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!fd.valid() && errno != EEXIST) {
      break;
    }
  }
  std::string tmp_shown = joined(dir_shown, tmp);
  if (!fd.valid()) {
    return PathError("open", tmp_shown, errno);
  }
  // Assigning an empty Fd closes the file if it is still open. Callers build the error before this
  // runs, so the cleanup can't disturb the errno it was made from.
  auto fail = [&](Error err) {
    fd = Fd();
    ::unlinkat(dir, tmp.c_str(), 0);
    return err;
  };
  // Owner-only whatever the umask.
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail(PathError("chmod", tmp_shown, errno));
  }
  if (Error err = WriteAll(fd.get(), AsText(data), tmp_shown)) {
    return fail(err);
  }
  if (durable == Durable::kYes && ::fsync(fd.get()) != 0) {
    return fail(PathError("sync", tmp_shown, errno));
  }
  // Closed before the rename, so that an error showing up this late still leaves the old target
  // untouched.
  if (Error err = fd.Close(tmp_shown)) {
    return fail(err);
  }
  std::string shown = joined(dir_shown, name);
  // Both names are relative to the open folder, so the rename stays inside it even if its path
  // changes meanwhile.
  int rc = replace == Replace::kYes ? ::renameat(dir, tmp.c_str(), dir, target.c_str())
                                    : renameNoReplace(dir, tmp.c_str(), target.c_str());
  if (rc != 0) {
    if (errno == EEXIST) {
      return fail(Wrapf(kExists, "{1}: {0}", shown));
    }
    return fail(Errorf("rename {} {}: {}", tmp_shown, shown, ErrnoText(errno)));
  }
  if (durable == Durable::kYes) {
    // Makes the rename durable; a folder that cannot be synced changes
    // nothing about the outcome.
    static_cast<void>(SyncDir(dir, dir_shown));
  }
  return {};
}

namespace {

// The folder part and the last part of a path.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // "f" splits into "." and "f", "/f" into "/" and "f", "a/b/f" into "a/b" and "f". A path ending
  // in a slash gives an empty name.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Links the unnamed file open as `fd` as `name` in the folder `dir`: through
// the descriptor itself, which needs a capability most processes lack, else
// through its entry in /proc. -1 and errno on failure (EEXIST when the name
// is taken; ENOENT when neither way is open to this process).
int linkUnnamed(int fd, int dir, const char* name) {
  if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT && errno != EPERM) {
    return -1;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW makes linkat link the open file
  // and not that entry.
  return ::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

Error WriteFile(const std::string& path, ByteView data, Replace replace) {
  auto [dir, name] = splitPath(path);
  // The folder is opened once and all later steps go through this descriptor.
  Fd d(OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!d.valid()) {
    return PathError("open", dir, errno);
  }
  return WriteFileAt(d.get(), dir, name, data, replace);
}

Error WriteNewFile(const std::string& path, ByteView data) {
  auto [dir, name] = splitPath(path);
  Fd d(OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!d.valid()) {
    return PathError("open", dir, errno);
  }
  // O_TMPFILE makes a file with no name, which the system drops when its last descriptor closes.
  // That is why the error returns below have nothing to unlink, and why a crash leaves nothing
  // behind.
  Fd fd(OpenAtRetry(d.get(), ".", O_WRONLY | O_TMPFILE, 0600));
  if (!fd.valid()) {
    // These codes come from a file system or kernel without unnamed files; a named temporary file
    // does the job instead, still without replacing anything.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return WriteFileAt(d.get(), dir, name, data, Replace::kNo);
    }
    return PathError("open", path, errno);
  }
  // Owner-only whatever the umask.
  if (::fchmod(fd.get(), 0600) != 0) {
    return PathError("chmod", path, errno);
  }
  VELT_TRY(WriteAll(fd.get(), AsText(data), path));
  // Synced before it is linked, so the name never appears ahead of its contents.
  if (::fsync(fd.get()) != 0) {
    return PathError("sync", path, errno);
  }
  if (linkUnnamed(fd.get(), d.get(), name.c_str()) != 0) {
    if (errno == EEXIST) {
      return Wrapf(kExists, "{1}: {0}", path);
    }
    if (errno != ENOENT) {
      return PathError("link", path, errno);
    }
    // The unnamed file can't be linked from this process, so the data is written afresh under a
    // temporary name.
    return WriteFileAt(d.get(), dir, name, data, Replace::kNo);
  }
  // Makes the link durable (the bytes were synced before it); a folder that cannot be synced
  // changes nothing about the outcome.
  static_cast<void>(SyncDir(d.get(), dir));
  return {};
}

Error MakeDirs(const std::string& path, int mode, std::vector<std::string>* created) {
  if (path.empty()) {
    return PathError("mkdir", path, ENOENT);
  }
  // Works from the top down, one part at each slash: "a/b" creates "a", then "a/b".
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') {
      continue;
    }
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0) {
      // A part that already exists is neither listed in created nor synced.
      if (errno != EEXIST) {
        return PathError("mkdir", part, errno);
      }
      continue;
    }
    // Noted before the sync, so the caller learns of the folder even if the sync fails. Parents
    // come before children, so undoing must go backwards.
    if (created != nullptr) {
      created->push_back(part);
    }
    size_t slash = part.rfind('/');
    // A new folder's entry is stored in its parent, so the parent is what needs syncing: "." for
    // "a", "/" for "/a", "a" for "a/b".
    std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : part.substr(0, slash));
    Fd d(OpenRetry(parent.c_str(), O_RDONLY | O_DIRECTORY));
    // A parent that can't be opened for reading is passed over, but a sync that fails ends the
    // call.
    if (d.valid()) {
      VELT_TRY(SyncDir(d.get(), parent));
    }
  }
  struct stat st;
  // EEXIST above may have stood for a plain file, so the result is checked; links to folders pass.
  if (::stat(path.c_str(), &st) != 0) {
    return PathError("mkdir", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return PathError("mkdir", path, ENOTDIR);
  }
  return {};
}

// A failed write isn't reported here; it stays in the stream's error flag until FlushStdout()
// looks.
void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

Error FlushStdout() {
  // Cleared so that an old code isn't taken for this failure. If only the flag from an earlier
  // write is set, errno stays 0 and EIO is reported instead.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int err = errno != 0 ? errno : EIO;
    // Resets the flag, so the next flush reports only new failures.
    std::clearerr(stdout);
    return PathError("write", "/dev/stdout", err);
  }
  return {};
}

}  // namespace velt::base
