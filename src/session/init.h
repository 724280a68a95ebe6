// Making a new ledger: a root key, the genesis event with its first page,
// and the carrier that holds them; for a cold ledger, the root key goes to a
// key file and an everyday device key is entrusted instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "carrier/carrier.h"
#include "event/event.h"
#include "session/record.h"

namespace velt::session {

struct Created {
  Live live;
  event::Signed genesis;
  base::Secret root;  // the root private key
  std::vector<base::Error> warnings;
};

// Makes the carrier in `dir` (created 0700 with any missing parents) with
// the genesis stored and "main" pointing at it. Without `cold_path` the root
// key stays in the keyring as "root"; with it, the root key is written to
// that key file first and kept out of the carrier. Everything that needs no
// writing is checked first (an empty passphrase, a key file path already
// taken, a message too long for one event); a failure before the genesis is
// stored removes every file and folder this call made, so a failed call
// leaves nothing behind. A carrier already in `dir` is never touched, and a
// `dir` inside another carrier (below its velt.json, or in a .velt folder,
// judged as the path resolves) is refused before anything is made.
base::Result<Created> CreateLedger(const std::string& dir, base::ByteView passphrase,
                                   const std::string& message, const std::string& cold_path);

// The second half of a cold ledger: a device key entrusted with the whole
// ledger and every ordinary verb by a grant from the root key, the keyring
// entries "key:device" and "authority:device" sealed in first, then the
// grant recorded with "main" moved to it.
struct Device {
  Recorded grant;
  base::Bytes public_key;
};
base::Result<Device> EntrustDevice(Created& made);

}  // namespace velt::session
