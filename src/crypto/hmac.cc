/*
 * Computes HMAC-SHA-256 through OpenSSL's EVP_MAC interface: New sets digest and key on a context,
 * and Sum restarts that context, feeds in the two parts in order and takes the 32-byte result.
 */
#include "crypto/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/openssl.h"

namespace velt::crypto {

void Mac::CtxFree::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

base::Result<Mac> Mac::New(base::ByteView key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) {
    return sslError("hmac");
  }
  Ctx ctx(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context keeps its own reference
  // A writable array, because the parameter constructor takes a non-const pointer; it has to live
  // until the init call below has read it.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  if (!ctx || EVP_MAC_init(ctx.get(), ptr(key), key.size(), params) != 1) {
    return sslError("hmac");
  }
  return Mac(std::move(ctx));
}

base::Result<Mac::Digest> Mac::Sum(base::ByteView prefix, base::ByteView message) {
  // The context is null once a Mac has been moved from.
  if (!ctx_) {
    return base::Error::New("hmac: no key");
  }
  Digest out;
  size_t len = 0;
  // Initialising without a key starts over with the key already set.
  if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(ctx_.get(), ptr(prefix), prefix.size()) != 1 ||
      EVP_MAC_update(ctx_.get(), ptr(message), message.size()) != 1 ||
      EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
    return sslError("hmac");
  }
  return out;
}

}  // namespace velt::crypto
