// Giving a terminal back as it was, however the process ends.
#pragma once

#include <termios.h>

#include <csignal>
#include <iterator>
#include <string_view>

namespace velt::term {

// Saves a terminal's settings and restores them when the guard goes, or
// when an interrupt, terminate, hang-up or quit signal arrives first: then
// `farewell` (at most 63 bytes) is written to `farewell_fd`, the settings
// are restored, and the process ends as that signal ends it. One guard at a
// time.
class TerminalGuard {
 public:
  TerminalGuard(int fd, std::string_view farewell, int farewell_fd);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // Whether the settings could be read; nothing is guarded otherwise.
  bool saved() const { return saved_; }
  // The settings as they were.
  const struct termios& settings() const { return saved_settings_; }
  // Puts new settings in force; false when the terminal refuses them.
  bool apply(const struct termios& t);

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  int fd_;
  bool saved_ = false;
  struct termios saved_settings_ {};
  struct sigaction old_[std::size(kSignals)]{};
};

}  // namespace velt::term
