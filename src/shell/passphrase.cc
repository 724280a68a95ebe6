/*
 * Obtains a passphrase from a file, the environment or the controlling terminal, in that order,
 * and hands it on as a Secret. The terminal path opens /dev/tty itself, so it works while standard
 * input and output are redirected. Echo is switched off by an object whose lifetime must end
 * before the descriptor is closed. Text read from a file or typed is trimmed of its line ends,
 * copied into the Secret and then overwritten.
 */
#include "shell/passphrase.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/file.h"

namespace velt::shell {

namespace {

// Repeats after short writes and interrupted calls, and gives up silently on other errors, since
// prompts have no one to report to.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Turns the terminal's echo off for its lifetime and back on at the end.
class Hush {
 public:
  explicit Hush(int fd) : fd_(fd) {
    struct termios t;
    if (::tcgetattr(fd_, &t) != 0) {
      return;
    }
    saved_ = t;
    // Only the echo bit changes; the saved copy brings back the settings as they were. TCSAFLUSH
    // also discards input typed before the switch.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hushed_ = ::tcsetattr(fd_, TCSAFLUSH, &t) == 0;
  }
  ~Hush() {
    // Nothing is restored unless the change was made.
    if (hushed_) {
      ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
  }
  Hush(const Hush&) = delete;
  Hush& operator=(const Hush&) = delete;
  bool hushed() const { return hushed_; }

 private:
  int fd_;
  struct termios saved_ {};
  bool hushed_ = false;
};

}  // namespace

// Blanks are kept: "pw \r\n" becomes "pw ".
std::string_view trimLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

base::Result<base::Secret> fromTTY(std::string_view prompt, Echo echo) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return base::Error::New(
        echo == Echo::kHidden
            ? "a passphrase is needed and there is no terminal to ask on; set VELT_PASSPHRASE_FILE"
            : "there is no terminal to ask on");
  }
  std::string buf;
  int read_errno = 0;
  {
    std::optional<Hush> hush;
    if (echo == Echo::kHidden) {
      hush.emplace(fd);
      if (!hush->hushed()) {
        writeAll(fd, "no \"stty\" here \xe2\x80\x94 what you type will be visible.\n");
      }
    }
    writeAll(fd, prompt);
    char c;
    for (;;) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        read_errno = errno;
        break;
      }
      if (n == 0) {
        break;
      }
      buf.push_back(c);
      if (c == '\n') {
        break;
      }
    }
    if (echo == Echo::kHidden) {
      // Restores echo while `fd` is still open. The line feed after it stands in for the one the
      // person typed unseen.
      hush.reset();
      writeAll(fd, "\n");
    }
  }
  ::close(fd);
  if (read_errno != 0 && buf.empty()) {
    return base::PathError("read", "/dev/tty", read_errno);
  }
  base::Secret line(base::AsBytes(trimLineEnds(buf)));
  sodium_memzero(buf.data(), buf.size());
  return line;
}

base::Result<base::Secret> ask(std::string_view prompt) {
  VELT_ASSIGN_OR_RETURN(base::Secret answer, fromTTY(prompt, Echo::kHidden));
  if (answer.empty()) {
    return base::Error::New("no passphrase was given");
  }
  return answer;
}

base::Result<base::Secret> fromFileText(base::Result<std::string> read) {
  if (!read.ok()) {
    return read.error();
  }
  std::string& text = read.value();
  base::Secret out(base::AsBytes(trimLineEnds(text)));
  sodium_memzero(text.data(), text.size());
  return out;
}

base::Result<base::Secret> Passphrase() {
  // A variable set to an empty string counts as unset. Once a file is named, a failure to read it
  // is returned and the later sources are not tried.
  if (const char* file = std::getenv("VELT_PASSPHRASE_FILE"); file != nullptr && *file != '\0') {
    return fromFileText(base::ReadFile(file));
  }
  if (const char* p = std::getenv("VELT_PASSPHRASE"); p != nullptr && *p != '\0') {
    return base::Secret(base::AsBytes(p));
  }
  return ask("passphrase: ");
}

}  // namespace velt::shell
