#include "crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "crypto/openssl.h"

namespace velt::crypto {

base::Result<base::Secret> Pbkdf2Sha256(base::ByteView passphrase, base::ByteView salt,
                                        int64_t iter) {
  if (iter < 1 || iter > INT_MAX || !fitsInt(passphrase.size()) || !fitsInt(salt.size())) {
    return base::Errorf("pbkdf2: bad parameters ({} rounds)", iter);
  }
  base::Secret key(kDerivedKeySize);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(ptr(passphrase)),
                        static_cast<int>(passphrase.size()), ptr(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iter), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return sslError("pbkdf2");
  }
  return key;
}

base::Result<base::Secret> HkdfExpand(base::ByteView prk, base::ByteView info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) {
    return sslError("hkdf");
  }
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) {
    return sslError("hkdf");
  }
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ptr(prk)),
                                        prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(ptr(info)),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  base::Secret out(length);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);  // wipes the key it held
  if (ok != 1) {
    return sslError("hkdf");
  }
  return out;
}

}  // namespace velt::crypto
