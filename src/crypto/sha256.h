// SHA-256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace velt::crypto {

// Digest length in bytes; kdf.cc asserts at compile time that its derived key has the same size.
inline constexpr size_t kSha256Size = 32;

using Sha256Digest = std::array<uint8_t, kSha256Size>;

Sha256Digest Sha256(base::ByteView bytes);

}  // namespace velt::crypto
