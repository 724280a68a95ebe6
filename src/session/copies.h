// Conflict copies of references that sync engines leave: further heads of
// the branch each names. The next event on a branch takes them all as
// parents, and once it is recorded the copies it joined are removed.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "frame/id.h"
#include "session/live.h"

namespace velt::session {

// The parents of a new event on `branch`: its head (Live::BranchHead), then
// every head a conflict copy of its reference holds that the ledger has
// accepted and the others do not reach (a copy's head that reaches the
// branch's head takes its place), ascending, at most event::kMaxParents.
// Under the lock, from the copies as they are now.
base::Result<std::vector<frame::ID>> BranchHeads(Live& s, const std::string& branch);

// After an event was recorded on `branch`: removes the conflict copies of
// its reference whose heads the branch's head now reaches; the others stay.
// Under the lock.
base::Error DropJoinedCopies(Live& s, const std::string& branch);

// Records `draft` (Live::Record) with, when it names no parents, every head
// of its branch as parents (BranchHeads), then drops the copies it joined
// (DropJoinedCopies); copies that could not be removed are a warning.
base::Result<Recorded> RecordJoining(Live& s, const Signer& by, Draft draft);

}  // namespace velt::session
