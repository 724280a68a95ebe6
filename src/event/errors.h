// The fixed error kinds of events. Callers test them with base::Is(); the
// more specific messages wrap them ("event: bad shape: duplicate parent").
#pragma once

#include "base/error.h"

namespace velt::event {

// Shape, size and order problems of events, grants and revocations.
inline const base::Error kBadShape = base::Error::Kind("event: bad shape");
// The text, address and verb rules.
inline const base::Error kBadName = base::Error::Kind("event: bad name");
inline const base::Error kBadSignature = base::Error::Kind("event: signature does not verify");
// A tag an event frame, grant or revocation does not know.
inline const base::Error kUnknownField = base::Error::Kind("event: unknown field");

}  // namespace velt::event
