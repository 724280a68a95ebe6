// The full screen's copy of a session: the current ledger, its newest
// events, the waiting sentence, its grants and covenants, and its room.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "frame/id.h"
#include "shell/model.h"
#include "vault/session.h"

namespace velt::shell {

// What the screen shows of the session now. Never fails: a ledger that
// cannot sign is "cold", what cannot be read is left out.
Model snapshot(vault::Session& s);

// The snapshots of one screen, and windows of the ledger's order as it stood
// at the last of them: scrolling through the ledger describes only the
// events of the window it asks for, and never takes the order anew.
class Snapshots {
 public:
  explicit Snapshots(vault::Session& s) : s_(s) {}

  // A snapshot, its events the newest window.
  Model take();
  // At most kShownEvents events, newest first, after the `from` newest.
  std::vector<EventItem> window(size_t from) const;

 private:
  vault::Session& s_;
  std::vector<frame::ID> order_;  // oldest first
};

// A key as the screen names it: its first 4 bytes in hex and "…", or all
// of a shorter one in hex.
std::string shortKey(base::ByteView key);

// The room a genesis message reserves: the first line after the first that
// reads "reserving SIZE"; 0 when there is none.
int64_t reservation(std::string_view message);

}  // namespace velt::shell
