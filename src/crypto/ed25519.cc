/*
 * Signs, verifies and makes Ed25519 keys with libsodium, starting the library on first use.
 * Signing and key generation report a failure as an error, while verification turns a wrong size,
 * a failed start and a bad signature alike into false.
 */
#include "crypto/ed25519.h"

#include <sodium.h>

#include "crypto/random.h"

namespace velt::crypto {

namespace {

// libsodium starts once per process; a function-local static makes that
// thread-safe and costs one load afterwards.
bool sodiumReady() {
  // sodium_init returns 1 when the library is already running, which counts as ready; only a
  // negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The library works on raw pointers and assumes these sizes, so a mismatch has to stop the build.
static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kPrivateKeySize == crypto_sign_SECRETKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);

}  // namespace

base::Result<Signature> Ed25519Sign(base::ByteView message, base::ByteView private_key) {
  if (private_key.size() != kPrivateKeySize) {
    return base::Errorf("ed25519: private key size ({})", private_key.size());
  }
  if (!sodiumReady()) {
    return base::Error::New("ed25519: the signing library failed to start");
  }
  Signature sig;
  if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(),
                           private_key.data()) != 0) {
    return base::Error::New("ed25519: signing failed");
  }
  return sig;
}

bool Ed25519Verify(base::ByteView message, base::ByteView sig, base::ByteView public_key) {
  if (sig.size() != kSignatureSize || public_key.size() != kPublicKeySize || !sodiumReady()) {
    return false;
  }
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

base::Result<base::Secret> Ed25519Generate() {
  if (!sodiumReady()) {
    return base::Error::New("ed25519: the signing library failed to start");
  }
  VELT_ASSIGN_OR_RETURN(base::Secret seed, RandomSecret(crypto_sign_SEEDBYTES));
  base::Secret key(kPrivateKeySize);
  std::array<uint8_t, kPublicKeySize> public_key;
  // Writes the seed and then the public key into `key`, so the separate copy of the public key can
  // be dropped.
  crypto_sign_seed_keypair(public_key.data(), key.data(), seed.data());
  return key;
}

}  // namespace velt::crypto
