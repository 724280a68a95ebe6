// Getting back what went missing, and going on without it: events named
// here (by references and as parents) whose files are not here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frame/id.h"
#include "session/live.h"

namespace velt::session {

struct TakenBack {
  size_t taken = 0;   // events stored again
  size_t looked = 0;  // files and copies looked at
  Absence left;       // what is still named and not here
};

// Looks for events this ledger names and does not have in `from`: a carrier
// of the same ledger (opened with `passphrase`), and every object file of
// this carrier below it, as a backup or a sync engine's versions folder
// keeps them (with a version's "~DATE-TIME" after the name, too). Each one
// found is opened, checked against its name and its hash, its signature
// verified, and offered to the ledger; what the ledger accepts is stored.
// Nothing is written outside the carrier, nor read but bounded files that
// are not symbolic links. Under the lock.
base::Result<TakenBack> TakeBack(Live& s, const std::string& from, base::ByteView passphrase);

// Takes the genesis back into the carrier `car` from `from` (a carrier of
// the same ledger opened with `passphrase`, or an object file of this
// carrier below it), checked against the anchor velt.json names: for a
// carrier whose genesis is gone or damaged, which no ledger can be loaded
// from. Whether it was found; under the writer lock.
base::Result<bool> TakeBackGenesis(carrier::Carrier& car, const std::string& from,
                                   base::ByteView passphrase);

// A reference moved by GoOn.
struct Moved {
  std::string branch;
  std::optional<frame::ID> from;  // none: its reference did not read back
  frame::ID to;
};

// Moves every reference whose head is not accepted here (it waits for, or
// is, an event that is not here) to the newest accepted event of its past
// reached through events that are here, or, when there is none (its head is
// not here, or its past breaks off at one that is not), to the newest
// accepted head, so that the next write goes on from what is here. A
// reference of main that does not read back is written anew the same way. Nothing stored is
// dropped: events waiting stay stored, and when what they wait for comes
// back they are heads no reference names, which the next write on main
// joins. Under the lock.
base::Result<std::vector<Moved>> GoOn(Live& s);

}  // namespace velt::session
