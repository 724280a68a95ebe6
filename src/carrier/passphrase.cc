// Changing a carrier's passphrase: a slot for the new one, a retirement of
// every passphrase before it, then velt.json sealed anew.
#include "base/bytes.h"
#include "carrier/core.h"
#include "carrier/keyring.h"
#include "carrier/recovery_key.h"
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
  // writer's entry is kept, and the ways are those on disk now.
  VELT_ASSIGN_OR_RETURN(WriteLock held, lock_.Take());
  VELT_ASSIGN_OR_RETURN(base::Secret salt, crypto::RandomSecret(kSaltSize));
  VELT_ASSIGN_OR_RETURN(base::Secret key,
                        crypto::Pbkdf2Sha256(passphrase, salt.view(), c_.desc_.iter));
  const int64_t made = c_.nextMade();

  // The passphrases this one replaces: velt.json's and every passphrase
  // way not retired yet, each with the key that opens what it sealed.
  std::map<std::string, std::pair<Slot, const base::Secret*>> old;
  auto retire = [&](const std::string& old_salt, int64_t iter, const base::Secret* old_key) {
    // A recovery key stays: a new passphrase is what it is there to set.
    if (old_key == nullptr || c_.retiredAt(old_salt, iter) || c_.isRecovery(old_salt, iter)) {
      return;
    }
    Slot s;
    s.kind = SlotKind::kRetired;
    s.made = made;
    s.salt = old_salt;
    s.iter = iter;
    old.emplace(SlotSettings(old_salt, iter), std::make_pair(std::move(s), old_key));
  };
  retire(c_.desc_.salt, c_.desc_.iter, &c_.pass_key_);
  if (base::Result<Descriptor> d = DecodeDescriptor(c_.desc_text_); d.ok()) {
    retire(d->salt, d->iter, c_.keyFor(d->salt, d->iter));
  }
  for (const Core::Way& w : c_.ways_) {
    if (w.slot.kind == SlotKind::kPassphrase) {
      retire(w.slot.salt, w.slot.iter, c_.keyFor(w.slot.salt, w.slot.iter));
    }
  }

  // In this order, so that a kill leaves the old passphrase or the new one
  // opening the carrier: the new way first (from then on it is the newest
  // and the next writer seals velt.json under it), then the retirements
  // (from then on the old ones are refused), then velt.json.
  Slot way;
  way.kind = SlotKind::kPassphrase;
  way.made = made;
  way.salt = base::Base64(salt.view());
  way.iter = c_.desc_.iter;
  VELT_TRY(c_.sealWay(std::move(way), key).error());
  for (auto& [settings, entry] : old) {
    VELT_TRY(c_.sealWay(std::move(entry.first), *entry.second).error());
  }
  VELT_TRY(c_.rereadWays());

  std::map<std::string, base::Secret> keyring;
  for (const auto& [name, value] : c_.secrets_) {
    keyring.emplace(name, value.Copy());
  }
  return c_.writeDescriptor(c_.pass_key_.Copy(), std::move(keyring), base::Replace::kYes);
}

base::Result<base::Secret> Keyring::MakeRecoveryKey() {
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::RandomSecret(kRecoveryKeySize));
  VELT_TRY(SealRecoveryKey(key));
  return key;
}

base::Error Keyring::SealRecoveryKey(const base::Secret& key) {
  VELT_TRY(c_.closed());
  if (key.size() != kRecoveryKeySize) {
    return base::Error::New("carrier: a recovery key is 256 bits");
  }
  VELT_ASSIGN_OR_RETURN(WriteLock held, lock_.Take());
  VELT_ASSIGN_OR_RETURN(base::Secret salt, crypto::RandomSecret(kSaltSize));
  // 256 random bits need no stretching: one round.
  VELT_ASSIGN_OR_RETURN(base::Secret way_key, crypto::Pbkdf2Sha256(key.view(), salt.view(), 1));
  const int64_t made = c_.nextMade();
  Slot way;
  way.kind = SlotKind::kRecovery;
  way.made = made;
  way.salt = base::Base64(salt.view());
  way.iter = 1;
  const std::string new_salt = way.salt;
  // The new key first, then the retirement of every one before it: a kill
  // leaves the old key or the new one opening the carrier.
  VELT_TRY(c_.sealWay(std::move(way), way_key).error());
  for (const Core::Way& w : c_.ways_) {
    if (w.slot.kind != SlotKind::kRecovery || w.slot.salt == new_salt ||
        c_.retiredAt(w.slot.salt, w.slot.iter)) {
      continue;
    }
    const base::Secret* old_key = c_.keyFor(w.slot.salt, w.slot.iter);
    if (old_key == nullptr) {
      continue;
    }
    Slot r;
    r.kind = SlotKind::kRetired;
    r.made = made;
    r.salt = w.slot.salt;
    r.iter = w.slot.iter;
    VELT_TRY(c_.sealWay(std::move(r), *old_key).error());
  }
  return c_.rereadWays();
}

}  // namespace velt::carrier
