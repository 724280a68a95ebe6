// A real terminal for end-to-end tests: a tmux window of the test's own
// running a command, typed into and read back from the screen.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace velt::e2e {

// Runs a shell command and gives its standard output.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
    out.append(buf.data(), n);
  }
  pclose(p);
  return out;
}

inline bool HaveTmux() { return Shell("command -v tmux").find("tmux") != std::string::npos; }

// One tmux server of the test's own, with one window running a command
// (and then a shell that waits, so the screen stays to be read).
class Terminal {
 public:
  // Each terminal has a tmux server of its own: one being killed never
  // meets the next being started.
  explicit Terminal(const std::string& command, int width = 120, int height = 30)
      : socket_("velt-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++made_)) {
    Tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " +
         Quote(command + "; sleep 30"));
  }
  ~Terminal() { Kill(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // What the window shows; with `looks`, its colours and attributes as
  // escape sequences too.
  std::string Screen(bool looks = false) {
    return Tmux(looks ? "capture-pane -e -p" : "capture-pane -p");
  }
  // Types the text and presses Enter.
  void Type(const std::string& text) {
    Keys(text);
    Tmux("send-keys Enter");
  }
  // Types the text as it is, without Enter.
  void Keys(const std::string& text) { Tmux("send-keys -l " + Quote(text)); }
  // Presses one key, named as tmux names it ("C-c", "Escape", "Tab").
  void Press(const std::string& key) { Tmux("send-keys " + key); }
  // Makes the window this size.
  void Resize(int width, int height) {
    Tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
  }
  // The column the cursor is in, counted from 0.
  int CursorColumn() { return std::atoi(Tmux("display-message -p '#{cursor_x}'").c_str()); }
  // Whether the window is on its alternate screen.
  bool Alternate() { return Tmux("display-message -p '#{alternate_on}'").starts_with("1"); }
  // Waits until the screen shows `text`; false after `seconds`.
  bool WaitFor(const std::string& text, double seconds = 10) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (Screen().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the screen no longer shows `text`; false after `seconds`.
  bool WaitGone(const std::string& text, double seconds = 10) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (Screen().find(text) == std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Ends the window and its server: the terminal hangs up.
  void Kill() { Tmux("kill-server"); }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
  }

 private:
  std::string Tmux(const std::string& args) {
    return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  std::string socket_;
  static inline int made_ = 0;
};

// The cells the terminal draws `text` in (at most 190), or -1 when it could
// not be drawn: the text is printed between two markers and the cursor read
// once the closing one shows.
inline int DrawnCells(const std::string& text) {
  const std::string open = "<", close = "<END>";
  Terminal term("printf '%s' " + Terminal::Quote(open + text + close), 200, 5);
  if (!term.WaitFor(close, 5)) {
    return -1;
  }
  return term.CursorColumn() - static_cast<int>(open.size() + close.size());
}

}  // namespace velt::e2e
