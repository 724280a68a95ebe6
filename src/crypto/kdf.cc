// PBKDF2 calls the SHA-256 compression function directly, through OpenSSL's
// low-level (deprecated) block call, which uses the CPU's SHA extensions where
// it has them: a round costs exactly two compressions that way.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "crypto/openssl.h"
#include "crypto/sha256.h"

namespace velt::crypto {

namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kWords = 8;

static_assert(kDerivedKeySize == kSha256Size, "one PBKDF2 block gives the whole key");

// The state words as the digest's bytes (big-endian).
void putWords(const SHA_LONG* h, uint8_t* out) {
  for (size_t i = 0; i < kWords; ++i) {
    out[4 * i] = static_cast<uint8_t>(h[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
}

// A block holding a 32-byte message that follows one 64-byte block already
// hashed: the message, the 0x80 end mark, zeros, and the bit length of the
// whole (96 bytes) in its last eight bytes.
void padAfterOneBlock(uint8_t* block) {
  std::memset(block + kSha256Size, 0, kBlockSize - kSha256Size);
  block[kSha256Size] = 0x80;
  constexpr uint64_t kBits = (kBlockSize + kSha256Size) * 8;
  block[kBlockSize - 2] = static_cast<uint8_t>(kBits >> 8);
  block[kBlockSize - 1] = static_cast<uint8_t>(kBits & 0xff);
}

// Everything the derivation holds that derives from the passphrase, wiped on
// every way out.
struct Work {
  uint8_t key[kBlockSize] = {};
  uint8_t pad[kBlockSize] = {};
  SHA256_CTX inner{};  // the state after the key's inner pad block
  SHA256_CTX outer{};  // the state after the key's outer pad block
  SHA256_CTX run{};
  uint8_t inner_block[kBlockSize] = {};
  uint8_t outer_block[kBlockSize] = {};
  SHA_LONG sum[kWords] = {};
  ~Work() { OPENSSL_cleanse(this, sizeof *this); }
};

}  // namespace

base::Result<base::Secret> Pbkdf2Sha256(base::ByteView passphrase, base::ByteView salt,
                                        int64_t iter) {
  if (iter < 1 || iter > INT_MAX) {
    return base::Errorf("pbkdf2: bad parameters ({} rounds)", iter);
  }
  Work w;
  // HMAC's key: a passphrase longer than a block is hashed first.
  if (passphrase.size() > kBlockSize) {
    Sha256Digest hashed = Sha256(passphrase);
    std::copy(hashed.begin(), hashed.end(), w.key);
    OPENSSL_cleanse(hashed.data(), hashed.size());
  } else if (!passphrase.empty()) {
    std::memcpy(w.key, passphrase.data(), passphrase.size());
  }
  // The two pad states, computed once for every round.
  for (size_t i = 0; i < kBlockSize; ++i) {
    w.pad[i] = w.key[i] ^ 0x36;
  }
  SHA256_Init(&w.inner);
  SHA256_Update(&w.inner, w.pad, kBlockSize);
  for (size_t i = 0; i < kBlockSize; ++i) {
    w.pad[i] = w.key[i] ^ 0x5c;
  }
  SHA256_Init(&w.outer);
  SHA256_Update(&w.outer, w.pad, kBlockSize);

  // U1 = HMAC(passphrase, salt ‖ 00000001): the only round of any length.
  static const uint8_t kFirstBlock[4] = {0, 0, 0, 1};
  w.run = w.inner;
  SHA256_Update(&w.run, ptr(salt), salt.size());
  SHA256_Update(&w.run, kFirstBlock, sizeof kFirstBlock);
  SHA256_Final(w.outer_block, &w.run);
  w.run = w.outer;
  SHA256_Update(&w.run, w.outer_block, kSha256Size);
  SHA256_Final(w.inner_block, &w.run);
  for (size_t i = 0; i < kWords; ++i) {
    w.sum[i] = static_cast<SHA_LONG>(w.inner_block[4 * i]) << 24 |
               static_cast<SHA_LONG>(w.inner_block[4 * i + 1]) << 16 |
               static_cast<SHA_LONG>(w.inner_block[4 * i + 2]) << 8 |
               static_cast<SHA_LONG>(w.inner_block[4 * i + 3]);
  }

  // Ui = HMAC(passphrase, Ui-1): two compressions of fixed-shape blocks.
  padAfterOneBlock(w.inner_block);
  padAfterOneBlock(w.outer_block);
  for (int64_t round = 1; round < iter; ++round) {
    std::memcpy(w.run.h, w.inner.h, sizeof w.run.h);
    SHA256_Transform(&w.run, w.inner_block);
    putWords(w.run.h, w.outer_block);
    std::memcpy(w.run.h, w.outer.h, sizeof w.run.h);
    SHA256_Transform(&w.run, w.outer_block);
    putWords(w.run.h, w.inner_block);
    for (size_t i = 0; i < kWords; ++i) {
      w.sum[i] ^= w.run.h[i];
    }
  }
  base::Secret key(kDerivedKeySize);
  putWords(w.sum, key.data());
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
