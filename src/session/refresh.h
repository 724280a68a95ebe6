// Bringing a session's ledger up to date with its carrier after another
// process wrote: only what moved is read back, and the result is exactly the
// ledger a fresh load from the references would give.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "base/result.h"
#include "frame/id.h"
#include "carrier/carrier.h"
#include "ledger/ledger.h"

namespace velt::session {

using Refs = std::map<std::string, frame::ID>;

// How the ledger was brought up to date.
struct CaughtUp {
  size_t read_back = 0;  // events added by reading back from moved references
  bool loaded = false;   // loaded afresh instead
};

// Brings `led`, last brought up to date with the references `before`, up to
// date with `now`. Reads back from every reference that names an event the
// ledger does not know until events it holds, and adds those in ancestor
// order. Loads afresh from `now` instead when it cannot prove that gives
// what a fresh load gives: an old target no longer reached, more than
// `limit` events to read back, anything unreadable, or `reload` (the ledger
// holds events a fresh load would not). Nothing is done when the
// references did not change. When the fresh load fails, its error comes back
// and the ledger holds what it held, perhaps with some of what moved.
base::Result<CaughtUp> CatchUp(carrier::Carrier& car, ledger::Ledger& led, const Refs& before,
                               const Refs& now, bool reload, size_t limit = 2000);

// Loads the ledger afresh from the carrier, its heads the targets of `refs`.
base::Result<ledger::Ledger> LoadAt(carrier::Carrier& car, const Refs& refs);

}  // namespace velt::session
