// Carrying a bundle for a peer: only what one live disclosure permits.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "vault/session.h"

namespace velt::ops {

// CarryBundle's refusals, worded by the face: no covenant is live for the
// reader; the covenants live for them reach no event.
inline const base::Error kNothingOpened = base::Error::Kind("ops: nothing is opened to them");
inline const base::Error kNothingUnder = base::Error::Kind("ops: nothing under the opening");

struct Bundled {
  std::string file;      // the bundle written, in the working folder
  size_t disclosed = 0;  // events in it
  size_t withheld = 0;   // ancestors never entrusted, left out
};
// Writes the bundle of what `l` discloses to `who` (a key at hand or 64 hex
// digits) under the covenants live for them; kNothingOpened, kNothingUnder.
base::Result<Bundled> CarryBundle(vault::OpenLedger& l, const std::string& who);

}  // namespace velt::ops
