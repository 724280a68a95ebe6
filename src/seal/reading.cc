#include "seal/reading.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "event/crypto.h"

namespace velt::seal {

namespace {

base::Error openSSLError(const char* what) {
  char reason[256];
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  return base::Errorf("x25519: {}: {}", what, reason);
}

}  // namespace

base::Result<Reading> ReadingFrom(base::ByteView bytes) {
  if (bytes.size() != kReadingKeySize) {
    return base::Wrapf(kNotReadingKey, "{}: a reading key is {} bytes, got {}", kReadingKeySize,
                       bytes.size());
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()),
      EVP_PKEY_free);
  if (key == nullptr) {
    return openSSLError("cannot take the private key");
  }
  Reading r;
  size_t len = r.pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), r.pub.data(), &len) != 1 || len != r.pub.size()) {
    return openSSLError("cannot derive the public key");
  }
  r.priv = base::Secret(bytes);
  return r;
}

base::Result<Reading> NewReading() {
  base::Secret priv(kReadingKeySize);
  VELT_TRY(event::SecureRandom(std::span<uint8_t>(priv.data(), priv.size())));
  return ReadingFrom(priv.view());
}

}  // namespace velt::seal
