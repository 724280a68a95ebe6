// The fixed error kinds of the carrier package and the size limits its
// callers read with. Callers test kinds with base::Is(); the more specific
// messages wrap them as the kind's text, ": " and the detail.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "store/errors.h"

namespace velt::carrier {

inline const base::Error kAlreadyInitialized = base::Error::Kind("carrier: already initialized");
inline const base::Error kNotCarrier = base::Error::Kind("carrier: not a Velt carrier");
inline const base::Error kWrongPassphrase =
    base::Error::Kind("carrier: wrong passphrase or tampered descriptor");
inline const base::Error kCorrupt = base::Error::Kind("carrier: corrupt object");
inline const base::Error kCollision =
    base::Error::Kind("carrier: two different byte strings under one name");
// A name the store does not hold, and content over a reader's limit.
inline const base::Error& kNotFound = store::kNotFound;
inline const base::Error& kOverLimit = store::kOverLimit;

// The largest velt.json a reader accepts, and the largest stored object or
// reference (8192 bytes of frame and 64 of sealing room).
inline constexpr size_t kDescriptorLimit = 65536;
inline constexpr size_t kObjectLimit = 8256;

// PBKDF2 rounds of every carrier this program makes.
inline constexpr int kDefaultIter = 600000;

}  // namespace velt::carrier
