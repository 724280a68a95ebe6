// Reading keys: a carrier's X25519 key pair. The private half is kept in the
// carrier's keyring as its 32 raw bytes; the public half is what one gives to
// people who will seal something to this carrier.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::seal {

inline const base::Error kNotReadingKey = base::Error::Kind("seal: not a reading key");

inline constexpr size_t kReadingKeySize = 32;

struct Reading {
  base::Secret priv;                           // the 32-byte private scalar
  std::array<uint8_t, kReadingKeySize> pub{};  // its public half
};

// A fresh reading key from the secure random source.
base::Result<Reading> NewReading();

// The reading key held by 32 stored bytes; any other length fails with
// "seal: not a reading key: a reading key is 32 bytes, got {}" with the
// length given.
base::Result<Reading> ReadingFrom(base::ByteView bytes);

}  // namespace velt::seal
