// The primitives events rest on: plain Ed25519 (no context, no prehashing)
// and the secure random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::event {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;  // the 32-byte seed, then the public key
inline constexpr size_t kSignatureSize = 64;

using Signature = std::array<uint8_t, kSignatureSize>;

// Signs `message` with a 64-byte private key. Fails on a key of another size
// or when the signing library cannot start.
base::Result<Signature> Ed25519Sign(base::ByteView message, base::ByteView private_key);

// Whether `sig` is a valid signature of `message` by the 32-byte public key.
// Any size mismatch is simply false.
bool Ed25519Verify(base::ByteView message, base::ByteView sig, base::ByteView public_key);

// A new Ed25519 private key (seed, then public key) from the secure random
// source.
base::Result<base::Secret> Ed25519Generate();

// Fills `out` from the secure random source.
base::Error SecureRandom(std::span<uint8_t> out);

}  // namespace velt::event
