/*
 * Makes reading key pairs from stored or freshly drawn private bytes; both ways end in
 * ReadingFrom, which checks the length and derives the public half from the private one.
 */
#include "seal/reading.h"

#include "crypto/random.h"
#include "crypto/x25519.h"

namespace velt::seal {

// ReadingFrom checks the length against its own constant before it calls X25519, so the two sizes
// must agree.
static_assert(kReadingKeySize == crypto::kX25519KeySize);

base::Result<Reading> ReadingFrom(base::ByteView bytes) {
  if (bytes.size() != kReadingKeySize) {
    return base::Wrapf(kNotReadingKey, "{}: a reading key is {} bytes, got {}", kReadingKeySize,
                       bytes.size());
  }
  Reading r;
  VELT_ASSIGN_OR_RETURN(r.pub, crypto::X25519PublicOf(bytes));
  r.priv = base::Secret(bytes);
  return r;
}

base::Result<Reading> NewReading() {
  VELT_ASSIGN_OR_RETURN(base::Secret priv, crypto::RandomSecret(kReadingKeySize));
  return ReadingFrom(priv.view());
}

}  // namespace velt::seal
