// The fixed error kinds of canonical JSON.
#pragma once

#include "base/error.h"

namespace velt::canon {

// A number with a fraction or an exponent; always wrapped as
// "<kind>: <number text>".
inline const base::Error kFloat =
    base::Error::Kind("canon: a float has no agreed spelling; use an integer");
inline const base::Error kBadUTF8 = base::Error::Kind("canon: a string must be valid UTF-8");
inline const base::Error kNotCanonical = base::Error::Kind("canon: not the canonical encoding");

// Our own kind for every syntax error of the JSON reader, wrapped as
// "canon: bad JSON at offset N: <what>".
inline const base::Error kBadJSON = base::Error::Kind("canon: bad JSON");

// The deepest nesting of lists and maps the reader and writers accept.
inline constexpr int kMaxDepth = 10000;

}  // namespace velt::canon
