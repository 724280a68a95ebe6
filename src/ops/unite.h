// Reuniting a ledger with a returned copy of it (a berth): each side given
// every event the other has, and the merge that joins two clean heads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"
#include "vault/session.h"
#include "vault/vault.h"

namespace velt::ops {

// The refusals of finding a berth, uniting and reconciling, worded by the
// face: the session names no seats folder; the seat is the ledger's own
// folder (its name is the seat's); no merge is waiting; the ledger the merge
// was for is closed; the ledger moved since the reunite. A berth that did
// not take the merge (Reconciled::berth_refused) is kBerthRefused.
inline const base::Error kNoSeats = base::Error::Kind("ops: no seats folder");
inline const base::Error kOwnFolder = base::Error::Kind("ops: the seat is the ledger's own folder");
inline const base::Error kNothingToReconcile = base::Error::Kind("ops: no merge is waiting");
inline const base::Error kNoLongerOpen = base::Error::Kind("ops: the merge's ledger is closed");
inline const base::Error kMovedSince = base::Error::Kind("ops: the ledger moved since the reunite");
inline const base::Error kBerthRefused = base::Error::Kind("ops: the berth refused the merge");

// A seat passed over while looking for a berth, and why.
struct PassedSeat {
  enum class Why {
    kBadDeclaration,  // `declaration` says what is wrong with it
    kMirror,
    kUndeclared,
    kUnknownKind,
  };
  std::string name;
  Why why = Why::kUndeclared;
  std::string declaration;
};

// The seats looked at, in name order, until a berth was met.
struct BerthSearch {
  std::vector<PassedSeat> passed;
  std::optional<vault::Seat> berth;  // the first berth met, when it is this ledger's
  std::optional<std::string> other;  // the name of that berth, when it is another ledger's
};
// Looks for the berth of `l` among the session's seats; kNoSeats when there
// are none.
base::Result<BerthSearch> FindBerth(const vault::Session& s, const vault::OpenLedger& l);

// What a reunite exchanged.
struct United {
  size_t from_them = 0;  // events the berth gave the ledger
  size_t from_us = 0;    // events the ledger gave the berth
  size_t rejected = 0;   // events either side did not accept
  size_t pending = 0;    // events either side holds waiting on a parent
  size_t heads = 0;      // the ledger's heads afterwards
  // Two clean heads or more: the merge is left waiting in the session for
  // Reconcile.
  bool merge_waiting = false;
};
// Unites `l` with `berth`: each side gets every event the other has and it
// lacks, in the giver's order, and each side's heads are named. Both
// carriers are written under their locks. kOwnFolder when the seat is the
// ledger's own folder.
base::Result<United> Unite(vault::Session& s, vault::OpenLedger& l, const vault::Seat& berth);

// What a reconcile recorded.
struct Reconciled {
  frame::ID merge;
  std::vector<base::Error> warnings;
  // Why the references naming the older heads were left as they were.
  base::Error refs_kept;
  // Why the berth did not take the merge; it is then only in the ledger.
  base::Error berth_refused;
};
// Records the merge a reunite left waiting, joining the heads it found, and
// writes it into the berth too. kNothingToReconcile, kNoLongerOpen, or
// kMovedSince when the ledger moved since.
base::Result<Reconciled> Reconcile(vault::Session& s);

}  // namespace velt::ops
