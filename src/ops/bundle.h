// Carrying a bundle for a peer: only what one live disclosure permits.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "vault/session.h"

namespace velt::ops {

struct Bundled {
  std::string file;      // the bundle written, in the working folder
  size_t disclosed = 0;  // events in it
  size_t withheld = 0;   // ancestors never entrusted, left out
};
// Writes the bundle of what `l` discloses to `who` (a key at hand or 64 hex
// digits) under the covenants live for them.
base::Result<Bundled> CarryBundle(vault::OpenLedger& l, const std::string& who);

}  // namespace velt::ops
