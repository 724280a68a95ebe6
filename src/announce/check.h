// Checking a ledger against what it announced earlier. An announcement is
// evidence another party keeps: signatures catch an edited event, not a
// carrier put back to an older copy, cut at its tail, or replaced by another
// history. The check passes when every head announced then is an accepted
// event here (so its whole past is here too) and the ledger holds no fewer
// accepted events than were announced.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "announce/announce.h"
#include "ledger/ledger.h"

namespace velt::announce {

enum class Outcome {
  kHolds,             // every announced head is here, and no fewer events
  kOtherLedger,       // the announcement names another ledger
  kRolledBack,        // announced heads, or events, are gone: rolled back or cut
  kDifferentHistory,  // announced heads are gone while as many events are here
};

// The outcome's name in a verdict for scripts: "holds", "another ledger",
// "rolled back or cut", "a different history".
std::string_view String(Outcome o);

struct Verdict {
  Outcome outcome = Outcome::kHolds;
  Short ledger;                // the ledger the announcement names (the first line's)
  Short here;                  // this ledger's
  std::vector<Short> heads;    // announced, in the order given, each once
  std::vector<Short> missing;  // announced heads not accepted here
  size_t announced = 0;        // the largest count announced; 0 when none was given
  size_t count = 0;            // accepted events here

  bool ok() const { return outcome == Outcome::kHolds; }
  // One sentence: what holds, or what is missing.
  std::string Describe() const;
};

// `announced` is what ReadText gave (at least one).
Verdict Check(const ledger::Ledger& led, std::span<const Announcement> announced);

}  // namespace velt::announce
