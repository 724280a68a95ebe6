// A carrier's core and its parts, together (carrier.h); for the carrier's
// own files.
#pragma once

#include <memory>

#include "carrier/carrier.h"
#include "carrier/core.h"

namespace velt::carrier {

struct Carrier::House {
  template <typename... Args>
  explicit House(Args&&... args)
      : core(std::forward<Args>(args)...),
        checkpoint(core),
        lock(core, keyring, checkpoint),
        keyring(core, lock),
        objects(core),
        refs(core, lock) {}

  Core core;
  CheckpointFiles checkpoint;
  WriterLock lock;
  Keyring keyring;
  Objects objects;
  Refs refs;
};

}  // namespace velt::carrier
