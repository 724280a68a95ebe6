/*
 * Registers a callback that redraws one line of progress on standard error. Nothing is registered
 * when that is not a terminal, so logs and pipes stay free of carriage returns.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "session/live.h"

namespace velt::cli {

namespace {

// Loads smaller than this end before anyone would wait for a line.
constexpr size_t kWorthShowing = 5000;

}  // namespace

void ShowProgressOnTerminal() {
  if (::isatty(STDERR_FILENO) != 1) {
    return;
  }
  session::Live::ShowProgress([](size_t done, size_t total) {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last;
    if (total < kWorthShowing) {
      return;
    }
    Clock::time_point now = Clock::now();
    // Redraws at most five times a second, but lets the last call through so that the line is
    // finished with a line feed.
    if (done < total && now - last < std::chrono::milliseconds(200)) {
      return;
    }
    last = now;
    std::fprintf(stderr, "\rreading %zu of %zu events%s", done, total, done >= total ? "\n" : "");
    std::fflush(stderr);
  });
}

}  // namespace velt::cli
