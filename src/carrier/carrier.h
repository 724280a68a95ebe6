// Carrier: the passphrase-sealed home of one ledger on a Store.
//
// A carrier folder holds velt.json (the descriptor: the anchor, the PBKDF2
// parameters and the sealed block with the master secret and the keyring)
// and .velt, which holds sealed objects (the exact bytes of event frames,
// addressed by their ID) and sealed references (branch name → head ID).
// Objects and references are sealed under objKey and stored under names
// hidden with nameKey; both keys are derived from the master secret.
//
// A Carrier is open from a successful Create or Open until Close; the
// destructor closes, and closing overwrites every key it holds with zeros.
// It has no lock: one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "carrier/descriptor.h"
#include "carrier/errors.h"
#include "carrier/store.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "frame/id.h"

namespace velt::carrier {

class Carrier {
 public:
  // Makes a new carrier: fails with kAlreadyInitialized when velt.json
  // exists (checked before anything else), with "carrier: empty passphrase
  // is not allowed", or with the random source's or the store's error. Only
  // velt.json is written. `iter` is the PBKDF2 round count (600000 unless a
  // count of at least 1 is given; tests give a small one).
  static base::Result<Carrier> Create(std::shared_ptr<Store> store, base::ByteView passphrase,
                                      const frame::ID& anchor,
                                      const std::map<std::string, base::Secret>& secrets,
                                      std::optional<int64_t> iter = std::nullopt);
  // Opens a carrier: kNotCarrier when velt.json is missing or not a
  // descriptor, kWrongPassphrase for a wrong passphrase or an edited anchor
  // or sealed block; one PBKDF2 run, the working keys derived once.
  static base::Result<Carrier> Open(std::shared_ptr<Store> store, base::ByteView passphrase);

  Carrier(Carrier&&) noexcept = default;
  Carrier& operator=(Carrier&&) noexcept = default;
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;
  ~Carrier() { Close(); }

  const frame::ID& Anchor() const { return anchor_; }
  // The descriptor as last read or written.
  const Descriptor& Desc() const { return desc_; }

  // A copy of the keyring entry `name`, if there is one.
  std::optional<base::Secret> Secret(const std::string& name) const;
  // The keyring's names, in no particular order.
  std::vector<std::string> SecretNames() const;
  // Copies every entry into the keyring (replacing a name already there) and
  // rewrites velt.json sealed to `passphrase`. When the rewrite fails the old
  // velt.json stays, while the keyring in memory already holds the change.
  base::Error SetSecrets(base::ByteView passphrase,
                         const std::map<std::string, base::Secret>& entries);
  // Wipes and removes every named entry present (absent names are ignored),
  // then rewrites velt.json, even when nothing was removed.
  base::Error ForgetSecrets(base::ByteView passphrase, const std::vector<std::string>& names);

  // Overwrites the master secret, both working keys and every keyring value
  // with zeros and drops them. Idempotent; afterwards every operation fails.
  void Close();

  // Everything a carrier puts in its folder: velt.json and .velt.
  static std::vector<std::string> Footprint();

  Store& store() { return *store_; }

  // Objects and references (objects.cc).

  struct Stored {
    frame::ID id;
    base::Error err;
  };
  // Stores a frame's bytes under their ID; storing the same bytes again
  // writes nothing. The ID comes back in every case, also with an error.
  Stored Put(base::ByteView raw);
  // The bytes stored under `id`: kNotFound (from the store) when there are
  // none, kCorrupt when the file does not open or its bytes do not hash to
  // `id`.
  base::Result<base::Bytes> Get(const frame::ID& id);
  // Visits every stored object once, in the order of the hidden names; the
  // visitor's error ends the walk and is returned unchanged. A file that
  // does not open or sits under another object's name fails with kCorrupt.
  base::Error Each(const std::function<base::Error(const frame::ID&, base::ByteView)>& visit);
  // Points the branch `name` at `id`. Names are non-empty valid UTF-8
  // without '/' and '\'; others fail with "carrier: bad branch name %q".
  base::Error SetRef(const std::string& name, const frame::ID& id);
  // The head of a branch; nullopt (and no error) when it was never set, bare
  // kCorrupt when its file does not read back as a reference.
  base::Result<std::optional<frame::ID>> Ref(const std::string& name);
  // Every branch and its head; any bad file fails the whole walk.
  base::Result<std::map<std::string, frame::ID>> Refs();

 private:
  Carrier(std::shared_ptr<Store> store, const frame::ID& anchor, Descriptor desc,
          base::Secret master);

  base::Error deriveKeys();
  base::Error writeDescriptor(base::ByteView passphrase);
  base::Error closed() const;
  base::Result<std::string> objName(const frame::ID& id);
  base::Result<std::string> refName(std::string_view name);

  std::shared_ptr<Store> store_;
  frame::ID anchor_;
  Descriptor desc_;
  base::Secret master_;
  base::Secret obj_key_;
  base::Secret name_key_;
  std::map<std::string, base::Secret> secrets_;
  // Contexts keyed once with objKey and nameKey, reused for every object.
  std::optional<crypto::Box> box_;
  std::optional<crypto::Mac> mac_;
};

}  // namespace velt::carrier
