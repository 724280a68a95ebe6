/*
 * Saves a terminal's settings on construction and puts them back on destruction or from a signal
 * handler. A handler receives no object, so the constructor copies what it needs into globals, and
 * only then raises the flag and installs the handler. Those globals hold the state of a single
 * guard.
 */
#include "term/terminal_guard.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velt::term {

namespace {

// What the signal handler needs, set while a guard stands.
volatile sig_atomic_t g_guarding = 0;
int g_fd = -1;
int g_farewell_fd = -1;
struct termios g_saved;
char g_farewell[64];
size_t g_farewell_size = 0;

// Says farewell, puts the terminal back, then ends the process as the
// signal would have.
void restoreAndEnd(int sig) {
  if (g_guarding != 0) {
    size_t done = 0;
    // A short write goes on from where it stopped; an error ends the loop, so the settings are
    // still restored.
    while (done < g_farewell_size) {
      ssize_t n = ::write(g_farewell_fd, g_farewell + done, g_farewell_size - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    ::tcsetattr(g_fd, TCSANOW, &g_saved);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

TerminalGuard::TerminalGuard(int fd, std::string_view farewell, int farewell_fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_settings_) != 0) {
    return;
  }
  saved_ = true;
  g_fd = fd_;
  g_farewell_fd = farewell_fd;
  g_saved = saved_settings_;
  g_farewell_size = std::min(farewell.size(), sizeof(g_farewell) - 1);
  std::memcpy(g_farewell, farewell.data(), g_farewell_size);
  g_guarding = 1;
  struct sigaction act {};
  act.sa_handler = restoreAndEnd;
  sigemptyset(&act.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &act, &old_[i]);
  }
}

TerminalGuard::~TerminalGuard() {
  if (!saved_) {
    return;
  }
  ::tcsetattr(fd_, TCSANOW, &saved_settings_);
  // The flag drops once the settings are back: a signal arriving before the old handlers return
  // then only ends the process.
  g_guarding = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &old_[i], nullptr);
  }
}

bool TerminalGuard::apply(const struct termios& t) {
  return saved_ && ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

}  // namespace velt::term
