// OpenSSL 3 declares the low-level SHA-256 calls deprecated in favour of EVP,
// but every EVP digest allocates a fresh context per use; identifiers are
// computed for every event on every load, so the low-level calls (the same
// implementation, no allocation) are used here on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/sha256.h"

#include <openssl/sha.h>

namespace velt::crypto {

Sha256Digest Sha256(base::ByteView bytes) {
  Sha256Digest digest;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, bytes.data(), bytes.size());
  SHA256_Final(digest.data(), &ctx);
  return digest;
}

}  // namespace velt::crypto
