/*
 * Seals and opens AES-256-GCM boxes with two OpenSSL contexts, one for each direction, both keyed
 * in New. After that each box only sets a nonce: Seal draws it at random into the front of the
 * box, and open reads it back from there. Open, OpenInPlace and OpenWithin differ in where the
 * plaintext lands, but all go through the private open, which checks sizes and tag. The one-shot
 * functions make a Box for a single call.
 */
#include "crypto/box.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "crypto/openssl.h"
#include "crypto/random.h"

namespace velt::crypto {

void Box::CtxFree::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

base::Result<Box> Box::New(base::ByteView key) {
  if (key.size() != kBoxKeySize) {
    return base::Errorf("aes-gcm: key size ({})", key.size());
  }
  Ctx enc(EVP_CIPHER_CTX_new());
  Ctx dec(EVP_CIPHER_CTX_new());
  // The nonce stays null here, since each box brings its own.
  if (!enc || !dec ||
      EVP_EncryptInit_ex(enc.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(dec.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return sslError("aes-gcm");
  }
  return Box(std::move(enc), std::move(dec));
}

base::Result<base::Bytes> Box::Seal(base::ByteView plaintext, base::ByteView ad) {
  // The contexts are null once a Box has been moved from.
  if (!enc_) {
    return base::Error::New("aes-gcm: no key");
  }
  // OpenSSL takes lengths as int, so the whole box has to fit in one, not just the plaintext.
  if (!fitsInt(plaintext.size() + kBoxOverhead) || !fitsInt(ad.size())) {
    return base::Errorf("aes-gcm: too large ({} bytes)", plaintext.size());
  }
  base::Bytes box(kNonceSize + plaintext.size() + kTagSize);
  VELT_TRY(Random(std::span<uint8_t>(box.data(), kNonceSize)));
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

base::Error Box::open(base::ByteView box, base::ByteView ad, uint8_t* out) {
  if (!dec_) {
    return base::Error::New("aes-gcm: no key");
  }
  if (box.size() < kNonceSize) {
    return kShortBox;
  }
  // A box of 12 to 27 bytes holds a nonce but no full tag. It is refused here, before the
  // subtraction below could wrap around.
  if (box.size() < kBoxOverhead || !fitsInt(box.size()) || !fitsInt(ad.size())) {
    return kAuthFailed;
  }
  size_t size = box.size() - kBoxOverhead;
  const uint8_t* body = box.data() + kNonceSize;
  // Copied because the control call takes a non-const pointer, while the box is a read-only view.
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
    // Decryption writes to `out` before the tag is checked at the very end, so a failure has to
    // wipe what was written. Clearing the error queue keeps this failure from showing up in a
    // later OpenSSL error report.
    ERR_clear_error();
    OPENSSL_cleanse(out, size);
    return kAuthFailed;
  }
  return {};
}

base::Error Box::Open(base::ByteView box, base::ByteView ad, std::span<uint8_t> out) {
  // A box below the overhead skips this check so that open can name the real error.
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
  // Source and target may overlap, hence memmove. A 30-byte box has 2 bytes of plaintext, which
  // move from offset 12 to 0 before the box shrinks to 2.
  std::memmove(box.data(), body, size);
  box.resize(size);
  return {};
}

base::Result<base::ByteView> Box::OpenWithin(std::span<uint8_t> box, base::ByteView ad) {
  // The minimum keeps the pointer within a box shorter than a nonce, which open then refuses.
  uint8_t* body = box.data() + std::min(box.size(), kNonceSize);
  VELT_TRY(open(base::ByteView(box.data(), box.size()), ad, body));
  return base::ByteView(body, box.size() - kBoxOverhead);
}

base::Result<base::Bytes> SealOnce(base::ByteView key, base::ByteView plaintext,
                                   base::ByteView ad) {
  VELT_ASSIGN_OR_RETURN(Box box, Box::New(key));
  return box.Seal(plaintext, ad);
}

base::Result<base::Secret> OpenOnce(base::ByteView key, base::ByteView box, base::ByteView ad) {
  VELT_ASSIGN_OR_RETURN(Box b, Box::New(key));
  // For a short box the subtraction would wrap to a huge size; 0 lets Open report the error.
  base::Secret out(box.size() >= kBoxOverhead ? box.size() - kBoxOverhead : 0);
  VELT_TRY(b.Open(box, ad, std::span<uint8_t>(out.data(), out.size())));
  return out;
}

}  // namespace velt::crypto
