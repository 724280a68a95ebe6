/*
 * Fills caller-owned buffers from OpenSSL's RAND_bytes and reports a failure as an error;
 * RandomSecret allocates the secret first and has Random fill it in place.
 */
#include "crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace velt::crypto {

base::Error Random(std::span<uint8_t> out) {
  // RAND_bytes takes an int length; the callers ask for a few bytes.
  if (out.size() > static_cast<size_t>(INT_MAX)) {
    return base::Errorf("random: request too large ({})", out.size());
  }
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return base::Errorf("random: secure source failed: {}", reason);
  }
  // A default-constructed Error stands for success.
  return {};
}

base::Result<base::Secret> RandomSecret(size_t size) {
  base::Secret out(size);
  VELT_TRY(Random(std::span<uint8_t>(out.data(), out.size())));
  return out;
}

}  // namespace velt::crypto
