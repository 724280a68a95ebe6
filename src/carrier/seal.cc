/*
 * Seals and opens boxes with AES-256-GCM, sums with HMAC-SHA256 and derives keys with PBKDF2 and
 * HKDF, all through OpenSSL. A box is nonce, ciphertext and tag, in that order. Box::New and
 * Mac::New set the key once, and each later call starts over on the same context with that key; a
 * Box or Mac therefore serves one call at a time and needs outside locking if threads share it.
 * The free functions seal and open make a Box for a single use.
 */
#include "carrier/seal.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "carrier/errors.h"
#include "event/crypto.h"

namespace velt::carrier {

namespace {

// The library's reason for the last failure, with what was being done.
base::Error sslError(std::string_view what) {
  // Takes the oldest entry of this thread's error queue and drops the rest, so that a later
  // failure does not report a leftover of this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return base::Errorf("{}: failed", what);
  }
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return base::Errorf("{}: {}", what, reason);
}

base::Error authFailed() { return base::Error::New("aes-gcm: message authentication failed"); }

// OpenSSL takes these lengths as int, so the callers' sizes are tested before they are narrowed.
bool fitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// A non-null pointer for a possibly empty view: the library refuses null
// buffers even of length zero in places.
const uint8_t* ptr(base::ByteView b) {
  static const uint8_t kEmpty = 0;
  return b.empty() ? &kEmpty : b.data();
}

}  // namespace

base::Result<base::Secret> kdfKey(base::ByteView passphrase, base::ByteView salt, int64_t iter) {
  // The bound on `iter` must come before its cast to int: 4294967297 rounds would otherwise become
  // 1.
  if (iter < 1 || iter > INT_MAX || !fitsInt(passphrase.size()) || !fitsInt(salt.size())) {
    return base::Errorf("pbkdf2: bad parameters ({} rounds)", iter);
  }
  base::Secret key(kKeySize);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(ptr(passphrase)),
                        static_cast<int>(passphrase.size()), ptr(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iter), EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return sslError("pbkdf2");
  }
  return key;
}

base::Result<base::Secret> derive(base::ByteView prk, base::ByteView info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) {
    return sslError("hkdf");
  }
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) {
    return sslError("hkdf");
  }
  // Expand only, with no extract step or salt: `prk` must already be a strong random key. HKDF
  // gives at most 255 × 32 = 8160 bytes with SHA-256, and a longer request fails.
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

void Box::CtxFree::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

base::Result<Box> Box::New(base::ByteView key) {
  // The init calls take a bare pointer and read 32 bytes for AES-256, so a shorter key must be
  // refused before them.
  if (key.size() != kKeySize) {
    return base::Errorf("aes-gcm: key size ({})", key.size());
  }
  Ctx enc(EVP_CIPHER_CTX_new());
  Ctx dec(EVP_CIPHER_CTX_new());
  if (!enc || !dec ||
      EVP_EncryptInit_ex(enc.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(dec.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return sslError("aes-gcm");
  }
  return Box(std::move(enc), std::move(dec));
}

base::Result<base::Bytes> Box::Seal(base::ByteView plaintext, base::ByteView ad) {
  if (!enc_) {
    return base::Error::New("aes-gcm: no key");
  }
  if (!fitsInt(plaintext.size() + kBoxOverhead) || !fitsInt(ad.size())) {
    return base::Errorf("aes-gcm: too large ({} bytes)", plaintext.size());
  }
  base::Bytes box(kNonceSize + plaintext.size() + kTagSize);
  // Each box needs its own nonce: two boxes under the same key and nonce would give away how their
  // texts differ and break GCM's authentication. If random bytes cannot be had, nothing is sealed.
  VELT_TRY(event::SecureRandom(std::span<uint8_t>(box.data(), kNonceSize)));
  EVP_CIPHER_CTX* ctx = enc_.get();
  uint8_t* body = box.data() + kNonceSize;
  int n = 0;
  int tail = 0;
  // Passing no cipher and no key keeps the schedule set up in New.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, box.data()) != 1 ||
      (!ad.empty() &&
       EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) != 1) ||
      (!plaintext.empty() && EVP_EncryptUpdate(ctx, body, &n, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx, body + plaintext.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          body + plaintext.size()) != 1) {
    return sslError("aes-gcm");
  }
  return box;
}

// `out` may be the ciphertext's own place, as OpenInPlace passes it. Decryption writes there
// before the tag is checked, so the contents of `out` count only when the returned error is empty.
base::Error Box::open(base::ByteView box, base::ByteView ad, uint8_t* out) {
  if (!dec_) {
    return base::Error::New("aes-gcm: no key");
  }
  // Too short for a nonce is kCorrupt; long enough for a nonce but not for the tag as well counts
  // as failed authentication.
  if (box.size() < kNonceSize) {
    return kCorrupt;
  }
  if (box.size() < kBoxOverhead) {
    return authFailed();
  }
  if (!fitsInt(box.size()) || !fitsInt(ad.size())) {
    return authFailed();
  }
  size_t size = box.size() - kBoxOverhead;
  const uint8_t* body = box.data() + kNonceSize;
  uint8_t tag[kTagSize];
  std::memcpy(tag, body + size, kTagSize);
  EVP_CIPHER_CTX* ctx = dec_.get();
  int n = 0;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, box.data()) != 1 ||
      (!ad.empty() &&
       EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) != 1) ||
      (size > 0 && EVP_DecryptUpdate(ctx, out, &n, body, static_cast<int>(size)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, out + size, &n) != 1) {
    ERR_clear_error();
    // Wipes what was decrypted but not authenticated. For OpenInPlace this also destroys the
    // ciphertext, so a failed box cannot be tried again.
    OPENSSL_cleanse(out, size);
    return authFailed();
  }
  return {};
}

base::Error Box::Open(base::ByteView box, base::ByteView ad, std::span<uint8_t> out) {
  // A box too short to have a plaintext size skips this check, and open refuses it without writing
  // to `out`.
  if (box.size() >= kBoxOverhead && out.size() != box.size() - kBoxOverhead) {
    return base::Errorf("aes-gcm: output size ({})", out.size());
  }
  return open(box, ad, out.data());
}

base::Error Box::OpenInPlace(base::Bytes& box, base::ByteView ad) {
  // The plaintext replaces the ciphertext where it stands (the library
  // allows exact overlap), then moves to the front.
  uint8_t* body = box.data() + std::min(box.size(), kNonceSize);
  VELT_TRY(open(box, ad, body));
  size_t size = box.size() - kBoxOverhead;
  // memmove, as source and target overlap when the text is longer than the nonce.
  std::memmove(box.data(), body, size);
  box.resize(size);
  return {};
}

base::Result<base::Bytes> seal(base::ByteView key, base::ByteView plaintext, base::ByteView ad) {
  VELT_ASSIGN_OR_RETURN(Box box, Box::New(key));
  return box.Seal(plaintext, ad);
}

base::Result<base::Secret> open(base::ByteView key, base::ByteView box, base::ByteView ad) {
  VELT_ASSIGN_OR_RETURN(Box b, Box::New(key));
  // A box shorter than its overhead gets an empty Secret, where the subtraction would wrap round;
  // Open then returns the error.
  base::Secret out(box.size() >= kBoxOverhead ? box.size() - kBoxOverhead : 0);
  VELT_TRY(b.Open(box, ad, std::span<uint8_t>(out.data(), out.size())));
  return out;
}

void Mac::CtxFree::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

base::Result<Mac> Mac::New(base::ByteView key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) {
    return sslError("hmac");
  }
  Ctx ctx(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context keeps its own reference
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // ptr matters for an empty key: a null key pointer would mean that no key is given, which is how
  // Sum uses it.
  if (!ctx || EVP_MAC_init(ctx.get(), ptr(key), key.size(), params) != 1) {
    return sslError("hmac");
  }
  return Mac(std::move(ctx));
}

// Sums `prefix` and `message` as one string with nothing between them: "ab" and "c" give the same
// digest as "a" and "bc". Callers must choose prefixes that keep their inputs apart.
base::Result<Mac::Digest> Mac::Sum(base::ByteView prefix, base::ByteView message) {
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

}  // namespace velt::carrier
