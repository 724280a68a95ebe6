// Waiting for input: bytes, nothing yet, or an input that has ended.
#include "tui/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/io.h"

namespace velt::tui {
namespace {

using std::chrono::milliseconds;

TEST(ReadInput, BytesThenNothingThenTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::Fd in(fds[0]);
  base::Fd out(fds[1]);
  std::string buffer = "a";
  // 70 bytes are more than one read takes: the first call appends 64 and the second the remaining
  // 6, which with the initial "a" makes 71.
  ASSERT_FALSE(base::WriteAll(out.get(), std::string(70, 'b'), "pipe"));
  EXPECT_EQ(readInput(in.get(), milliseconds(100), buffer).value(), Input::kBytes);
  EXPECT_EQ(buffer, "a" + std::string(64, 'b')) << "at most 64 bytes, appended";
  EXPECT_EQ(readInput(in.get(), milliseconds(100), buffer).value(), Input::kBytes);
  // The write end is still open, so an empty pipe is only a pause and the wait runs out.
  EXPECT_EQ(readInput(in.get(), milliseconds(10), buffer).value(), Input::kNothing);
  // The writer gone: every read from now on would give nothing at once, for
  // ever; that is the end, not a pause.
  out = base::Fd();
  EXPECT_EQ(readInput(in.get(), milliseconds(100), buffer).value(), Input::kEnded);
  EXPECT_EQ(buffer.size(), 71u);
}

// A pseudo-terminal pair: a real terminal without a window.
struct Pty {
  // Held open although few tests use it: closing the master hangs up the slave.
  base::Fd master;
  base::Fd slave;
  Pty() {
    master = base::Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The slave can be opened only after both calls succeed. On failure it stays invalid, which
    // the tests assert before using it.
    if (master.valid() && ::grantpt(master.get()) == 0 && ::unlockpt(master.get()) == 0) {
      // Without O_NOCTTY the pseudo-terminal could become the controlling terminal of the test
      // process.
      slave = base::Fd(base::OpenRetry(::ptsname(master.get()), O_RDWR | O_NOCTTY));
    }
  }
};

// Sets an environment variable for its scope, or removes it (null).
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied before the change below, because setenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Detect, ColourUnlessNoColourOrADumbTerminalOrNoTerminalAtAll) {
  Pty pty;
  ASSERT_TRUE(pty.slave.valid());
  struct Case {
    const char* no_colour;
    const char* term;
    Colour colour;
  };
  // An empty NO_COLOR counts as unset, and a missing TERM does not turn colour off.
  for (const Case& c : {Case{nullptr, "xterm-256color", Colour::kOn},
                        Case{"", "xterm", Colour::kOn}, Case{"1", "xterm", Colour::kOff},
                        Case{nullptr, "dumb", Colour::kOff}, Case{nullptr, nullptr, Colour::kOn}}) {
    SCOPED_TRACE(std::string(c.no_colour ? c.no_colour : "unset") + " " +
                 (c.term ? c.term : "unset"));
    EnvVar no_colour("NO_COLOR", c.no_colour);
    EnvVar term("TERM", c.term);
    EXPECT_EQ(detect(pty.slave.get(), pty.slave.get()).colour, c.colour);
  }
  int null = base::OpenRetry("/dev/null", O_RDWR);
  base::Fd closer(null);
  EXPECT_FALSE(isTerminal(null)) << "a character device that is no terminal";
  // The input is still a terminal here, so it is the output that decides.
  EXPECT_EQ(detect(pty.slave.get(), null).colour, Colour::kOff);
}

TEST(Detect, TheWindowSizeElseColumnsAndLinesElseEightyByTwentySix) {
  Pty pty;
  ASSERT_TRUE(pty.slave.valid());
  struct winsize ws {};
  ws.ws_col = 100;
  ws.ws_row = 40;
  // Set through the master and read back through the slave: the pair shares one window size.
  ASSERT_EQ(::ioctl(pty.master.get(), TIOCSWINSZ, &ws), 0);
  // COLUMNS differs from the window's 100, so the next check shows that the window wins.
  EnvVar columns("COLUMNS", "70");
  EXPECT_EQ(detect(pty.slave.get(), pty.slave.get()).size, (Size{100, 40}));
  int null = base::OpenRetry("/dev/null", O_RDWR);
  base::Fd closer(null);
  {
    // Scoped so that LINES is restored before the next case sets it anew.
    EnvVar lines("LINES", "20");
    EXPECT_EQ(detect(null, null).size, (Size{70, 20}));
  }
  // Zero rows are not positive, so COLUMNS is dropped as well: the result is 80 by 26, not 70 by
  // 26.
  EnvVar lines("LINES", "0");
  EXPECT_EQ(detect(null, null).size, (Size{80, 26}));
}

}  // namespace
}  // namespace velt::tui
