// Small helpers shared by the primitives built on OpenSSL (internal to crypto).
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace velt::crypto {

// The library's reason for its last failure, with what was being done.
base::Error sslError(std::string_view what);

inline bool fitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// A non-null pointer for a possibly empty view: the library refuses null
// buffers even of length zero in places.
inline const uint8_t* ptr(base::ByteView b) {
  static const uint8_t kEmpty = 0;
  return b.empty() ? &kEmpty : b.data();
}

}  // namespace velt::crypto
