// Checking a carrier whole: every object read, opened, parsed and verified
// again, and set against what the session loaded through the checkpoint.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "load/loaded.h"
#include "session/live.h"

namespace velt::session {

struct Checked {
  load::Loaded loaded;               // the ledger read whole
  std::vector<frame::ID> unnamed{};  // its heads no reference names
  size_t waiting = 0;                // events named and not here yet
  size_t missing = 0;                // events named, held here once, gone
  // Why the checkpoint was not the carrier's ledger; empty when it was, or
  // there was none.
  std::string disagreed{};
};

base::Result<Checked> CheckEveryObject(Live& live);

}  // namespace velt::session
