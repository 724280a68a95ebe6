// Opening a carrier folder, for the faces that need its keyring but not
// its ledger; everything that reads or records events holds a Live
// (live.h).
#pragma once

#include <string>

#include "base/result.h"
#include "carrier/carrier.h"

namespace velt::session {

// Opens the carrier in `dir` without loading its ledger.
base::Result<carrier::Carrier> openCarrier(const std::string& dir, base::ByteView passphrase);

}  // namespace velt::session
