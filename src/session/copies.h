// Conflict copies of references that sync engines leave: further heads of
// the branch each names. The next event on a branch takes them all as
// parents (Live::Record), and once it is recorded the copies it joined are
// removed.
#pragma once

#include <span>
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

// Every head the conflict copies `copies` hold.
std::vector<frame::ID> CopyHeads(const carrier::Refs::CopyList& copies);

// Removes the conflict copies of the reference of `branch` whose heads
// `tips` reach; the others stay. Under the lock.
base::Error DropJoinedCopies(Live& s, const std::string& branch, std::span<const frame::ID> tips);

}  // namespace velt::session
