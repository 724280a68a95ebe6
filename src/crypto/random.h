// The secure random source.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "base/secret.h"

namespace velt::crypto {

// Fills `out` from the secure random source.
base::Error Random(std::span<uint8_t> out);

// `size` fresh random bytes, held as a secret.
base::Result<base::Secret> RandomSecret(size_t size);

}  // namespace velt::crypto
