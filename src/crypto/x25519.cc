/*
 * Derives an X25519 public key by loading the raw private scalar into an OpenSSL key object, freed
 * on every return, and reading its public half back.
 */
#include "crypto/x25519.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/openssl.h"

namespace velt::crypto {

base::Result<X25519Public> X25519PublicOf(base::ByteView private_key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                   private_key.size()),
      EVP_PKEY_free);
  if (key == nullptr) {
    return sslError("x25519: cannot take the private key");
  }
  X25519Public pub;
  size_t len = pub.size();
  // len goes in as the buffer's capacity and comes back as the bytes written.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return sslError("x25519: cannot derive the public key");
  }
  return pub;
}

}  // namespace velt::crypto
