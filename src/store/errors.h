// The fixed error kinds of the store. A carrier passes them on as its own
// (carrier/errors.h), so their text names the carrier.
#pragma once

#include "base/error.h"

namespace velt::store {

inline const base::Error kNotFound = base::Error::Kind("carrier: not found");
inline const base::Error kOverLimit = base::Error::Kind("carrier: over limit");

}  // namespace velt::store
