// Another carrier's history that a sync engine left in this carrier's
// folder (carrier.h, Carrier::Others): its keys, opened with this carrier's
// passphrase from the copy of its velt.json, and what of it was found.
// For the carrier's own files.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secret.h"
#include "carrier/core.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "frame/id.h"

namespace velt::carrier {

struct Core::Foreign {
  // The copy of its velt.json that becomes velt.json of its own folder, and
  // further copies of it (of the same carrier), by name.
  std::string file;
  std::vector<std::string> copies;
  frame::ID anchor;
  std::string salt;
  int64_t iter = 0;
  base::Secret pass_key;  // opens `file` (and copies under the same salt)
  base::Secret master;
  std::optional<crypto::Box> box;  // objKey
  std::optional<crypto::Mac> mac;  // nameKey
  // Its object files found so far.
  std::set<std::string> objects;

  ~Foreign() {
    pass_key.Wipe();
    master.Wipe();
  }
};

// The folder beside this carrier's that a history goes into.
struct Core::Beside {
  std::string path;     // absolute
  std::string shown;    // as the carrier's own folder was named, with the new last name
  bool exists = false;  // holds that carrier already (a move begun, or made elsewhere)
};

}  // namespace velt::carrier
