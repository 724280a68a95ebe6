// Plain Ed25519 (no context, no prehashing). A private key is 64 bytes: the
// 32-byte seed followed by the 32-byte public key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::crypto {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;
inline constexpr size_t kSignatureSize = 64;

using Signature = std::array<uint8_t, kSignatureSize>;

// Signs `message` with a 64-byte private key. Fails on a key of another size
// or when the signing library cannot start.
base::Result<Signature> Ed25519Sign(base::ByteView message, base::ByteView private_key);

// Whether `sig` is a valid signature of `message` by the 32-byte public key.
// Any size mismatch is simply false.
bool Ed25519Verify(base::ByteView message, base::ByteView sig, base::ByteView public_key);

// A new private key from the secure random source.
base::Result<base::Secret> Ed25519Generate();

// The public half of a 64-byte private key: its last 32 bytes.
inline base::ByteView PublicHalf(base::ByteView private_key) {
  return private_key.last(kPublicKeySize);
}

}  // namespace velt::crypto
