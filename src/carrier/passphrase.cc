// Changing a carrier's passphrase: velt.json sealed anew, nothing else.
#include "base/bytes.h"
#include "carrier/core.h"
#include "carrier/keyring.h"
#include "carrier/writer_lock.h"
#include "crypto/kdf.h"
#include "crypto/random.h"

namespace velt::carrier {

base::Error Keyring::ChangePassphrase(base::ByteView passphrase) {
  VELT_TRY(c_.closed());
  if (passphrase.empty()) {
    return base::Error::New("carrier: empty passphrase is not allowed");
  }
  // Under the lock the keyring is the one velt.json holds now, so another
  // writer's entry is kept.
  VELT_ASSIGN_OR_RETURN(WriteLock held, lock_.Take());
  VELT_ASSIGN_OR_RETURN(base::Secret salt, crypto::RandomSecret(kSaltSize));
  VELT_ASSIGN_OR_RETURN(base::Secret key,
                        crypto::Pbkdf2Sha256(passphrase, salt.view(), c_.desc_.iter));
  std::map<std::string, base::Secret> keyring;
  for (const auto& [name, value] : c_.secrets_) {
    keyring.emplace(name, value.Copy());
  }
  // The new salt is written with the block sealed under its key; memory
  // keeps the old one unless velt.json was replaced.
  std::string old_salt = c_.desc_.salt;
  c_.desc_.salt = base::Base64(salt.view());
  base::Error err = c_.writeDescriptor(std::move(key), std::move(keyring), base::Replace::kYes);
  if (err) {
    c_.desc_.salt = std::move(old_salt);
  }
  return err;
}

}  // namespace velt::carrier
