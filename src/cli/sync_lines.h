// What sync engines left in a carrier, as lines of the plumbing commands'
// summaries: further heads from conflict copies of references, another
// ledger's history here, copies, key files and references left alone, files
// that are not velt's, and what the keyring's union kept under new names or
// left out as dropped; and the notes of what a writer did about them.
#pragma once

#include <string>

#include "base/result.h"
#include "carrier/carrier.h"

namespace velt::cli {

// Which lines: the further heads only, or everything.
enum class SyncLines { kHeads, kAll };

// Each line a label padded to ten columns and its text, names from disk
// escaped; empty when there is nothing to say.
base::Result<std::string> syncLines(carrier::Carrier& car, SyncLines which);

// A line for each copy of velt.json sealed under a retired passphrase that
// a sync engine's versions folder (.stversions in the carrier's folder or
// in one of the three folders above it) keeps for the carrier at `dir`: the
// old passphrase still opens those.
base::Result<std::string> versionsLines(carrier::Carrier& car, const std::string& dir);

// Prints to standard error, as "note: " lines, what the carrier's writers
// did that a person hears of once (Carrier::TakeNotes).
void printNotes(carrier::Carrier& car);

}  // namespace velt::cli
