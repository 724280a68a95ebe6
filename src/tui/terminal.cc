/*
 * Asks the system about a terminal and reads from it. detect settles size and colour from the
 * window and the environment, raw changes the mode under a guard the caller must keep, and
 * readInput polls before it reads. An interrupted wait or read counts as nothing received, so the
 * caller can simply ask again.
 */
#include "tui/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/io.h"

namespace velt::tui {

namespace {

// Accepts a whole decimal number or gives 0: "80" is 80, while "80x", "-5", an empty text, an
// unset variable and a number too large for int are all 0.
int positive(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  std::string_view s(text);
  int n = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), n);
  return err == std::errc() && end == s.data() + s.size() && n > 0 ? n : 0;
}

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<Size> size(int fd) {
  struct winsize ws {};
  // The call can succeed and still report zero columns or rows, in which case the environment is
  // asked.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return Size{ws.ws_col, ws.ws_row};
  }
  int cols = positive(std::getenv("COLUMNS"));
  int rows = positive(std::getenv("LINES"));
  if (cols > 0 && rows > 0) {
    return Size{cols, rows};
  }
  return std::nullopt;
}

Look detect(int in, int out) {
  Look look;
  look.size = size(in).value_or(Size{80, 26});
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  bool colour = (no_colour == nullptr || *no_colour == '\0') &&
                (term == nullptr || std::strcmp(term, "dumb") != 0) && isTerminal(out);
  look.colour = colour ? Colour::kOn : Colour::kOff;
  return look;
}

base::Result<Input> readInput(int fd, std::chrono::milliseconds wait, std::string& buffer) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    if (errno == EINTR) {
      return Input::kNothing;
    }
    return base::PathError("poll", "the terminal", errno);
  }
  if (ready == 0) {
    return Input::kNothing;
  }
  // Input is tested before a hang-up, so bytes that arrived with the hang-up are still read.
  if ((p.revents & POLLIN) == 0) {
    return Input::kEnded;  // hung up, or an error, with nothing to read
  }
  char chunk[64];
  ssize_t n = ::read(fd, chunk, sizeof(chunk));
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) {
      return Input::kNothing;
    }
    return base::PathError("read", "the terminal", errno);
  }
  if (n == 0) {
    return Input::kEnded;
  }
  buffer.append(chunk, static_cast<size_t>(n));
  return Input::kBytes;
}

base::Result<std::unique_ptr<term::TerminalGuard>> raw(int in, int out, std::string_view farewell) {
  auto guard = std::make_unique<term::TerminalGuard>(in, farewell, out);
  if (!guard->saved()) {
    return base::Error::New("could not read the terminal's settings: " + base::ErrnoText(errno));
  }
  struct termios t = guard->settings();
  ::cfmakeraw(&t);
  // Set after cfmakeraw, which may write these two itself. VTIME counts tenths of a second.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;
  if (!guard->apply(t)) {
    return base::Error::New("could not put the terminal in raw mode: " + base::ErrnoText(errno));
  }
  return guard;
}

}  // namespace velt::tui
