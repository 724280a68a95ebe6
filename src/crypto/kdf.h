// Key derivation: PBKDF2 with HMAC-SHA-256 (the passphrase key) and the
// Expand step of HKDF with SHA-256 (working keys from a master secret).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::crypto {

inline constexpr size_t kDerivedKeySize = 32;

// PBKDF2-HMAC-SHA-256 of `passphrase` over `salt`, `iter` rounds, 32 bytes.
// `iter` must be 1 to INT_MAX.
base::Result<base::Secret> Pbkdf2Sha256(base::ByteView passphrase, base::ByteView salt,
                                        int64_t iter);

// HKDF-Expand with SHA-256 (no extract step): `length` bytes from the
// pseudo-random key `prk` and `info`.
base::Result<base::Secret> HkdfExpand(base::ByteView prk, base::ByteView info,
                                      size_t length = kDerivedKeySize);

}  // namespace velt::crypto
