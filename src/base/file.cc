/*
 * Wraps the system calls for reading, writing and creating files and folders, turning a failure
 * into an error that names the operation and the path. Interrupted opens, reads and writes are
 * repeated, so callers don't see EINTR from them. WriteNewFile() builds on WriteAll() and removes
 * its file when a later step fails.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace velt::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Lowers the first letter only when a small one follows: "No such file" becomes "no such file",
  // but a text opening with two capitals keeps them.
  if (!text.empty() && text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

Result<std::string> ReadAll(int fd, std::string_view name) {
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return PathError("read", name, errno);
    }
    if (n == 0) {
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> ReadFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return PathError("open", path, errno);
  }
  Result<std::string> out = ReadAll(fd, path);
  ::close(fd);
  return out;
}

Error WriteAll(int fd, std::string_view data, std::string_view path) {
  size_t done = 0;
  // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return PathError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself and not at its target, which is why a dangling link counts.
  return ::lstat(path.c_str(), &st) == 0;
}

Error MakeDirs(const std::string& path, int mode) {
  if (path.empty()) {
    return PathError("mkdir", path, ENOENT);
  }
  // Starts at 1 so that a leading slash makes no empty part: "/a/b" creates "/a", then "/a/b".
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') {
      continue;
    }
    std::string part = path.substr(0, at);
    // EEXIST is passed over even if a plain file stands there; the check after the loop catches
    // that for the last part, and the next mkdir fails for an earlier one.
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return PathError("mkdir", part, errno);
    }
  }
  struct stat st;
  // stat follows links, so a link to a folder is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    return PathError("mkdir", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return PathError("mkdir", path, ENOTDIR);
  }
  return {};
}

Error WriteNewFile(const std::string& path, std::string_view data, int mode) {
  int fd;
  do {
    // O_EXCL makes the test for an existing name and the creation a single step, so no other
    // process can slip in between.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return PathError("open", path, errno);
  }
  // errno is passed in by value, since close and unlink may overwrite it before the message is
  // built.
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return PathError(op, path, err);
  };
  // The mode is applied exactly, whatever the process's umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    return fail("chmod", errno);
  }
  if (Error err = WriteAll(fd, data, path)) {
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  }
  // Data must reach the disk before success is reported; some write errors first show up here.
  if (::fsync(fd) != 0) {
    return fail("sync", errno);
  }
  if (::close(fd) != 0) {
    // fail() isn't used here because it would close the descriptor a second time. errno is saved
    // before unlink can change it.
    int err = errno;
    ::unlink(path.c_str());
    return PathError("close", path, err);
  }
  return {};
}

}  // namespace velt::base
