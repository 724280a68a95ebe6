// The fixed error kinds of the frame layer. Callers test them with
// base::Is(); the more specific messages wrap them.
#pragma once

#include "base/error.h"

namespace velt::frame {

inline const base::Error kUnknownMagic = base::Error::Kind("frame: unknown magic");
inline const base::Error kShort = base::Error::Kind("frame: shorter than minimum");
inline const base::Error kOverLimit = base::Error::Kind("frame: over limit");
inline const base::Error kNotAscending = base::Error::Kind("frame: fields not strictly ascending");
inline const base::Error kEmptyField =
    base::Error::Kind("frame: empty field, a field is present or absent");
inline const base::Error kTruncated = base::Error::Kind("frame: truncated field");
inline const base::Error kTooMany = base::Error::Kind("frame: too many fields");

}  // namespace velt::frame
