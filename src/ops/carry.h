// Carrying things out of the vault. Carrying never adds an event: it copies
// the carrier, or puts content out as files, each only where nothing stands
// yet, and never into a carrier or among the vault's ledgers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "vault/library.h"
#include "vault/session.h"

namespace velt::ops {

// A whole copy of a ledger made elsewhere.
struct Copied {
  std::string dest;   // the copy's folder, absolute
  size_t events = 0;  // the accepted events it holds
};
// Makes a keyless copy of `l` in the new folder `path` (as typed): every
// object and reference, copied under the ledger's lock, opened again and
// checked against the ledger, then declared a berth whose ruling is
// `ruling`. A copy that fails part-way is taken away again.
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
// is refused. Each blob left behind is told to `left_behind` as it is met.
// Gives the count of files.
base::Result<size_t> CarryAddress(vault::Session& s, vault::OpenLedger& l,
                                  const std::string& address, const std::string& path,
                                  const std::function<void(const LeftBehind&)>& left_behind);

}  // namespace velt::ops
