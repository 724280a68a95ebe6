// Holding off the signals that ask a process to end, while work that must be
// whole or nothing runs.
#pragma once

#include <csignal>
#include <iterator>

#include "base/error.h"

namespace velt::base {

// What Check gives once one of the held signals came.
inline const Error kEndAsked = Error::Kind("asked to end");

// While a hold stands, an interrupt, terminate or hang-up signal (one the
// process does not ignore) only notes that it came. The work asks Check
// between its steps and, on kEndAsked, undoes what it made and returns; when
// the hold goes, each signal's own action is put back and the signal that
// came is raised again, so the process ends as that signal ends it, with
// nothing half made left behind. A hold inside another adds nothing.
class HoldEnding {
 public:
  HoldEnding();
  ~HoldEnding();
  HoldEnding(const HoldEnding&) = delete;
  HoldEnding& operator=(const HoldEnding&) = delete;

  Error Check() const;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  bool outer_ = false;
  bool held_[std::size(kSignals)] = {};
  struct sigaction old_[std::size(kSignals)]{};
};

}  // namespace velt::base
