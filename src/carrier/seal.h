// The carrier's primitives: the sealed box (AES-256-GCM; the box is the
// 12-byte nonce, the ciphertext and the 16-byte tag, the nonce fresh from the
// secure random source for every seal), the passphrase key (PBKDF2 with
// HMAC-SHA-256), the HKDF-Expand step that derives the working keys from the
// master secret, and the HMAC-SHA-256 that hides names.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::carrier {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kBoxOverhead = kNonceSize + kTagSize;
inline constexpr size_t kMacSize = 32;

// The passphrase key: PBKDF2-HMAC-SHA-256 of the passphrase over `salt`,
// `iter` rounds, 32 bytes. `iter` must be 1 to INT_MAX.
base::Result<base::Secret> kdfKey(base::ByteView passphrase, base::ByteView salt, int64_t iter);

// HKDF-Expand with SHA-256 (no extract step): `length` bytes from the
// pseudo-random key `prk` and `info`.
base::Result<base::Secret> derive(base::ByteView prk, base::ByteView info,
                                  size_t length = kKeySize);

// AES-256-GCM boxes under one 32-byte key. The key schedule is set up once
// and the cipher contexts are reused for every box; freeing them wipes the
// schedule. Move-only; one task at a time.
class Box {
 public:
  static base::Result<Box> New(base::ByteView key);

  // nonce ‖ ciphertext ‖ tag, authenticating `ad` with the plaintext.
  base::Result<base::Bytes> Seal(base::ByteView plaintext, base::ByteView ad);
  // Opens `box` into `out`, which holds exactly box.size() - kBoxOverhead
  // bytes. A box shorter than a nonce fails with kCorrupt; a failed
  // authentication with "aes-gcm: message authentication failed" (and `out`
  // is wiped).
  base::Error Open(base::ByteView box, base::ByteView ad, std::span<uint8_t> out);
  // The same, decrypting in place: on success `box` holds the plaintext.
  base::Error OpenInPlace(base::Bytes& box, base::ByteView ad);

 private:
  struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

  Box(Ctx enc, Ctx dec) : enc_(std::move(enc)), dec_(std::move(dec)) {}
  base::Error open(base::ByteView box, base::ByteView ad, uint8_t* out);

  Ctx enc_;
  Ctx dec_;
};

// One-shot boxes for a key used once (the passphrase key).
base::Result<base::Bytes> seal(base::ByteView key, base::ByteView plaintext, base::ByteView ad);
base::Result<base::Secret> open(base::ByteView key, base::ByteView box, base::ByteView ad);

// HMAC-SHA-256 under one key, its context kept and re-initialised for every
// digest. Move-only; one task at a time.
class Mac {
 public:
  using Digest = std::array<uint8_t, kMacSize>;

  static base::Result<Mac> New(base::ByteView key);

  // The MAC of prefix ‖ message.
  base::Result<Digest> Sum(base::ByteView prefix, base::ByteView message);

 private:
  struct CtxFree {
    void operator()(EVP_MAC_CTX* ctx) const;
  };
  using Ctx = std::unique_ptr<EVP_MAC_CTX, CtxFree>;

  explicit Mac(Ctx ctx) : ctx_(std::move(ctx)) {}

  Ctx ctx_;
};

}  // namespace velt::carrier
