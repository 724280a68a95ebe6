// Sealed boxes: AES-256-GCM with a 12-byte nonce and a 16-byte tag. A box is
// nonce ‖ ciphertext ‖ tag, the nonce fresh from the secure random source for
// every box, and authenticates associated data along with the plaintext.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::crypto {

inline constexpr size_t kBoxKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kBoxOverhead = kNonceSize + kTagSize;

// A box too short to hold its nonce.
inline const base::Error kShortBox = base::Error::Kind("aes-gcm: box shorter than its nonce");
// A box that does not open under the key and associated data.
inline const base::Error kAuthFailed = base::Error::Kind("aes-gcm: message authentication failed");

// Boxes under one 32-byte key. The key schedule is set up once and the
// cipher contexts are reused for every box; freeing them wipes the schedule.
// Move-only; one task at a time.
class Box {
 public:
  static base::Result<Box> New(base::ByteView key);

  // nonce ‖ ciphertext ‖ tag, authenticating `ad` with the plaintext.
  base::Result<base::Bytes> Seal(base::ByteView plaintext, base::ByteView ad);
  // Opens `box` into `out`, which holds exactly box.size() - kBoxOverhead
  // bytes. Fails with kShortBox or kAuthFailed (and `out` is wiped).
  base::Error Open(base::ByteView box, base::ByteView ad, std::span<uint8_t> out);
  // The same, decrypting in place: on success `box` holds the plaintext.
  base::Error OpenInPlace(base::Bytes& box, base::ByteView ad);
  // The same, leaving the plaintext where it is decrypted: the view of
  // `box` that holds it.
  base::Result<base::ByteView> OpenWithin(std::span<uint8_t> box, base::ByteView ad);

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
base::Result<base::Bytes> SealOnce(base::ByteView key, base::ByteView plaintext, base::ByteView ad);
base::Result<base::Secret> OpenOnce(base::ByteView key, base::ByteView box, base::ByteView ad);

}  // namespace velt::crypto
