// The full screen's copy of a session: the current ledger, its newest
// events, the waiting sentence, its grants and covenants, and its room.
#pragma once

#include <array>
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
// events of the window it asks for, read in place from the order's first
// places as many as the snapshot counted. Those stay as they were while the
// ledger grows on its heads; a change of any other kind moves the heads,
// and the screen takes a new snapshot for it before it asks for a window.
class Snapshots {
 public:
  explicit Snapshots(vault::Session& s) : s_(s) {}

  // A snapshot, its events the newest window.
  Model take();
  // At most kShownEvents events, newest first, after the `from` newest.
  std::vector<EventItem> window(size_t from) const;
  // Brings the current ledger up to date with its carrier; true when what
  // the last snapshot showed of it changed since. A ledger that cannot be
  // brought up to date stays as it was, for the next sentence to say why.
  bool moved();

 private:
  // What a snapshot shows that other processes and devices change: the
  // current ledger, its references, its events by state, its heads, and the
  // events it names and does not have.
  struct Mark {
    const vault::OpenLedger* ledger = nullptr;
    load::Refs refs;
    std::array<size_t, 3> counts{};  // accepted, rejected, pending
    std::vector<frame::ID> heads;
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  Mark mark() const;

  vault::Session& s_;
  size_t total_ = 0;  // the events of the order at the last snapshot
  Mark shown_;        // as the last snapshot was taken
};

// A key as the screen names it: its first 4 bytes in hex and "…", or all
// of a shorter one in hex.
std::string shortKey(base::ByteView key);

// The room a genesis message reserves: the first line after the first that
// reads "reserving SIZE"; 0 when there is none.
int64_t reservation(std::string_view message);

}  // namespace velt::shell
