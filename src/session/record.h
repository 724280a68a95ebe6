// Recording events: the one way an event is made, and the recordings that
// need more than one event's worth of checks (a grant with its new key, a
// merge, a branch moved).
//
// Every operation here works on a session opened with Access::kWrite, so
// that everything it reads to decide and everything it writes happens under
// the carrier's writer lock.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "event/grant.h"
#include "session/session.h"

namespace velt::session {

// What to record.
struct Draft {
  std::string address;
  std::string verb;
  base::Bytes payload;
  // The branch whose head is the parent and which moves to the new event.
  std::string branch = "main";
  // The parents; empty means the head of `branch`.
  std::vector<frame::ID> parents;
};

struct Recorded {
  event::Signed event;
  std::vector<base::Error> warnings;  // one per oracle that failed
};

// Builds the event at the session's carrier with the signer's authority, the
// parents (or the branch head) and the default attestations, signs it with
// fresh bytes and commits it: stored, with the branch moved, only when the
// ledger accepts it. A branch name that would be refused is refused before
// anything is built.
base::Result<Recorded> Record(Session& s, const Session::Signer& by, Draft draft);

// Entrusts a new key: makes it, signs the grant (its subject filled in here)
// with the root key (the keyring's, or the key file when given) on `branch`,
// seals the key into the keyring as "key:NAME" with "authority:NAME", and
// only then records the grant; the entries go again if recording fails. Refused before
// anything is recorded when NAME is empty or not valid UTF-8, when "key:NAME"
// is already in the keyring, or when the keyring has no room for it.
base::Result<Recorded> Entrust(Session& s, const std::string& name, event::Grant grant,
                               const std::string& root_key_file, const std::string& branch);

// Joins the head of `from` into `into`: a merge event whose parents are the
// two heads, destination first; only `into` moves. Refused when both heads
// are the same ("both branches point at the same head; nothing to merge"),
// when `from` has no reference, or when its head is already in the past of
// `into`.
base::Result<Recorded> Merge(Session& s, const Session::Signer& by, const std::string& into,
                             const std::string& from);

// Points the branch `name` at the accepted event `at`. Refused when `at` is
// not accepted, and when moving an existing branch would leave accepted
// events on no branch at all (they would be out of reach for good).
base::Error MoveBranch(Session& s, const std::string& name, const frame::ID& at);

}  // namespace velt::session
