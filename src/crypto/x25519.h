// X25519 key pairs: a 32-byte private scalar and its 32-byte public half.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace velt::crypto {

inline constexpr size_t kX25519KeySize = 32;

using X25519Public = std::array<uint8_t, kX25519KeySize>;

// The public half of a 32-byte private scalar (the caller checks the size).
base::Result<X25519Public> X25519PublicOf(base::ByteView private_key);

}  // namespace velt::crypto
