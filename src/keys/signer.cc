/*
 * Picks the private key for an event and the grant that goes with it. ChooseSigner tries a root
 * key file first, then the keyring's root when no name or "root" was given, then a named key
 * together with its recorded authority. The keyring holds these as "root", "key:NAME" and
 * "authority:NAME". The two helpers keyAtHand and coldRefusal serve the case where the root key is
 * absent.
 */
#include "keys/signer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/quote.h"
#include "crypto/ed25519.h"
#include "keys/key_file.h"

namespace velt::keys {

namespace {

// The name a sentence signs with when the keyring holds no root key.
base::Result<std::string> keyAtHand(const carrier::Carrier& car) {
  std::vector<std::string> keys;
  for (const std::string& entry : car.keyring().Names()) {
    // Passes over "root" and the "authority:" entries; substr(4) cuts off "key:".
    if (entry.starts_with("key:")) {
      keys.push_back(entry.substr(4));
    }
  }
  if (std::find(keys.begin(), keys.end(), "device") != keys.end()) {
    return std::string("device");
  }
  // With "a" alone the answer is "a"; with "a" and "b" there is no telling which is meant, so it
  // is an error.
  if (keys.size() == 1) {
    return keys[0];
  }
  return base::Error::New("no key is at hand; this ledger is cold");
}

// A key name as a shell takes it: as it is when plain, else quoted.
std::string asArgument(const std::string& name) {
  // An empty name must be quoted or it would vanish from the command line. The cast is needed
  // because isalnum is undefined for negative char values.
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.' ||
           c == '@' || c == '+';
  });
  return plain ? name : base::Quote(name);
}

base::Error coldRefusal(const carrier::Carrier& car, const Wanted& wanted) {
  switch (wanted.face) {
    case Face::kDaemon:
      return base::Error::New(
          "root key is not in this carrier (cold mode); use append with a pre-signed event");
    case Face::kSentence:
      return base::Error::New("the root key is not in this ledger; a cold ledger cannot do this");
    case Face::kCommand:
      break;
  }
  // With the default hint and a device key this ends in "pass --root-key FILE, or --key device".
  // When keyAtHand fails, the hint stays as it is.
  std::string hint(wanted.cold_hint);
  if (wanted.key_flag == KeyFlag::kTaken) {
    if (base::Result<std::string> key = keyAtHand(car); key.ok()) {
      hint += ", or --key " + asArgument(*key);
    }
  }
  return base::Errorf("root key is not in this carrier (cold mode); {}", hint);
}

}  // namespace

base::Result<Signer> ChooseSigner(const carrier::Carrier& car, base::ByteView root,
                                  const Wanted& wanted, std::string (*shown)(std::string_view)) {
  if (!wanted.root_key_file.empty()) {
    VELT_ASSIGN_OR_RETURN(base::Secret key, readKeyFile(wanted.root_key_file));
    base::ByteView public_half = crypto::PublicHalf(key.view());
    // Giving both ends compares the lengths too, so a root of another size is a mismatch and not
    // an overrun.
    if (!std::equal(public_half.begin(), public_half.end(), root.begin(), root.end())) {
      return base::Error::New("key file is not this ledger's root key");
    }
    return Signer{std::move(key), std::nullopt};
  }
  std::string name = wanted.key;
  if (name.empty() || name == "root") {
    if (std::optional<base::Secret> key = car.keyring().Get("root")) {
      return Signer{std::move(*key), std::nullopt};
    }
    // Asking for "root" by name never falls back to another key; only a sentence that named none
    // goes on.
    if (!name.empty() || wanted.face != Face::kSentence) {
      return coldRefusal(car, wanted);
    }
    VELT_ASSIGN_OR_RETURN(name, keyAtHand(car));
  }
  std::optional<base::Secret> key = car.keyring().Get("key:" + name);
  if (!key.has_value()) {
    return base::Errorf("key {} is not in this carrier", base::Quote(name));
  }
  std::optional<base::Secret> authority = car.keyring().Get("authority:" + name);
  if (!authority.has_value()) {
    if (wanted.face == Face::kSentence) {
      return base::Errorf("no authority is recorded for the key {}",
                          shown != nullptr ? shown(name) : base::Quote(name));
    }
    return base::Errorf("no authority recorded for key {}", base::Quote(name));
  }
  // The authority is stored as the text of an ID; text that does not parse is returned as an
  // error.
  VELT_ASSIGN_OR_RETURN(frame::ID id, frame::ParseID(base::AsText(authority->view())));
  return Signer{std::move(*key), id};
}

}  // namespace velt::keys
