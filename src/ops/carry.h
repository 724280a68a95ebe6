// Carrying things out of the vault. Carrying never adds an event: it copies
// the carrier, or puts content out as files, each only where nothing stands
// yet, and never into a carrier or among the vault's ledgers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "vault/library.h"
#include "vault/session.h"

namespace velt::ops {

// Where carrying out puts nothing; what was written on the way is taken
// away again.
struct Bar {
  enum class Why {
    kOccupied,      // something stands at `place` already
    kOtherFile,     // another file stands at `place`, where one was to be put out
    kLink,          // `place` is a symbolic link
    kCarrierStore,  // `place` is inside a carrier's own .velt folder
    kCarrier,       // `place` is inside the carrier at `carrier`
    kLedgers,       // `place` is inside the vault's ledgers folder
  };
  Why why = Why::kOccupied;
  std::string place;    // absolute
  std::string carrier;  // with kCarrier
};

// A whole copy of a ledger made elsewhere.
struct Copied {
  std::string dest;           // the copy's folder, absolute
  size_t events = 0;          // the accepted events it holds
  std::optional<Bar> barred;  // set when no copy was made there
};
// Makes a keyless copy of `l` in the new folder `path` (as typed): every
// object and reference, copied under the ledger's lock, opened again and
// checked against the ledger, then declared a berth whose ruling is
// `ruling`. A place where nothing may go is a Bar; a copy that fails
// part-way is taken away again.
base::Result<Copied> CarryLedger(vault::Session& s, vault::OpenLedger& l, const std::string& path,
                                 const std::string& ruling);

// Content that was not put out: a blob not in the library or not matching
// its witness.
struct LeftBehind {
  std::string name;      // the path in its tree, or the blob's hash
  bool in_tree = false;  // `name` is a path in a tree
  vault::Blob::State state = vault::Blob::State::kMissing;
};
// Puts out as files below `path` (as typed; made when missing) what every
// event at or beneath `address` holds: a text payload as ID.txt, a blob as
// HASH plus its extension, a tree as its files at their paths. A file
// already there with the same bytes counts as carried; anything else there
// is barred. Each blob left behind is told to `left_behind` as it is met.
struct Carried {
  size_t files = 0;
  std::optional<Bar> barred;  // set when nothing was put out
};
base::Result<Carried> CarryAddress(vault::Session& s, vault::OpenLedger& l,
                                   const std::string& address, const std::string& path,
                                   const std::function<void(const LeftBehind&)>& left_behind);

}  // namespace velt::ops
