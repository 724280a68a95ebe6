// The recordings that need more than one event's worth of checks: a grant
// with its new key, a merge, a branch moved. Each takes the live session's
// writer lock itself, so that everything it reads to decide and everything
// it writes happens under it, and records through Live::Record.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "event/grant.h"
#include "session/live.h"

namespace velt::session {

// Entrusts a new key: makes it, signs the grant (its subject filled in here)
// with `root` on `branch`, seals the key into the keyring as "key:NAME" with
// "authority:NAME", and only then records the grant, so a grant never stands
// to a key nobody holds; the entries go again if the grant is not stored
// (one stored whose branch did not move keeps them: the next event on the
// branch takes it up). Refused before anything is recorded when NAME is
// empty or not a valid key name, when "key:NAME" is already in the keyring,
// or when the keyring has no room for it.
base::Result<Recorded> Entrust(Live& s, const std::string& name, event::Grant grant,
                               const keys::Signer& root, const std::string& branch);

// Joins `from` into `into`: a merge event whose parents are every head of
// both (their references, the heads sync engines' copies of them hold, on
// main the heads no reference names; the destination's first, at most
// event::kMaxParents), recorded on `into`; the copies of either reference it
// joined are removed. Refused when both have the same heads ("both branches
// point at the same head; nothing to merge"), when `from` has no reference,
// or when its heads are already in the past of `into`.
base::Result<Recorded> Merge(Live& s, const keys::Signer& by, const std::string& into,
                             const std::string& from);

// Points the branch `name` at the accepted event `at`. Refused when `at` is
// not accepted, and when moving an existing branch would leave accepted
// events on no branch at all (they would be out of reach for good).
base::Error MoveBranch(Live& s, const std::string& name, const frame::ID& at);

}  // namespace velt::session
