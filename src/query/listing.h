// Listings of a ledger: its accepted events in the ledger's order, narrowed
// by time, address and words, the newest few of them. The command log and
// the sentence that finds words both list through Select.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "event/event.h"
#include "frame/id.h"
#include "ledger/ledger.h"
#include "when/when.h"

namespace velt::query {

struct Filter {
  std::optional<when::Seconds> since;  // at or after this
  std::optional<when::Seconds> until;  // before this
  std::string address;                 // that address and beneath it; empty for all
  std::string text;                    // in payloads a person can read; empty for all
  size_t limit = 0;                    // only the newest this many; 0 for all
};

// One event of a listing and the time its clock attestation gives.
struct Listed {
  frame::ID id;
  std::optional<when::Seconds> time;
};

// The accepted events that pass `filter`, in the ledger's order. An event
// without a readable clock attestation passes no time filter. The ledger is
// walked from its newest event and the walk stops at the limit, or where
// the clocks say that nothing older can pass; only the events walked are
// looked at, and whole events are read back only to look for words. A
// failed read ends the listing.
base::Result<std::vector<Listed>> Select(const ledger::Ledger& led, const Filter& filter);

// Whether the payload is text a person can read (valid UTF-8, and not a
// content descriptor) that holds `text`, ASCII letters matched in either
// case.
bool Says(const event::Event& e, std::string_view text);

}  // namespace velt::query
