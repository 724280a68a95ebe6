/*
 * Swaps in a handler that records the signal in one process-wide variable; the destructor restores
 * the old actions, then raises that signal again.
 */
#include "base/ending.h"

#include <atomic>

namespace velt::base {

namespace {

// The signal that came while held, or 0; whether a hold stands.
volatile sig_atomic_t g_asked = 0;
std::atomic<bool> g_holding{false};

void note(int sig) {
  // Keeps the first signal only: SIGINT followed by SIGTERM later raises SIGINT alone.
  if (g_asked == 0) {
    g_asked = sig;
  }
}

}  // namespace

HoldEnding::HoldEnding() {
  // A nested hold gets true back, so outer_ stays false and its destructor changes nothing.
  if (g_holding.exchange(true)) {
    return;
  }
  outer_ = true;
  g_asked = 0;
  struct sigaction act {};
  act.sa_handler = note;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], nullptr, &old_[i]) != 0 || old_[i].sa_handler == SIG_IGN) {
      continue;  // an ignored signal stays ignored
    }
    held_[i] = ::sigaction(kSignals[i], &act, nullptr) == 0;
  }
}

HoldEnding::~HoldEnding() {
  if (!outer_) {
    return;
  }
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (held_[i]) {
      ::sigaction(kSignals[i], &old_[i], nullptr);
    }
  }
  g_holding = false;
  // Must follow the loop above, or note would catch the raised signal again.
  if (int sig = g_asked; sig != 0) {
    g_asked = 0;
    ::raise(sig);
  }
}

Error HoldEnding::Check() const { return g_asked != 0 ? kEndAsked : Error(); }

}  // namespace velt::base
