// Choosing the key an event is signed with: the one chooser every face
// uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "carrier/carrier.h"
#include "frame/id.h"

namespace velt::keys {

// The key to sign with and the grant it acts under (none for the root key).
struct Signer {
  base::Secret key;
  std::optional<frame::ID> authority;
};

// The face asking: each says its refusals its own way, and the sentence
// surface, where no key is ever named, signs with the key at hand.
enum class Face { kCommand, kDaemon, kSentence };

// Whether a command also signs with a key named by --key, so that its
// refusal on a cold carrier can offer the key at hand.
enum class KeyFlag { kNone, kTaken };

// What a face asks of the chooser.
struct Wanted {
  std::string key;            // a key name; "" or "root" for the root key
  std::string root_key_file;  // the root key's file, for a cold carrier
  Face face = Face::kCommand;
  // What a command's refusal on a cold carrier tells the person to do;
  // every command that signs as root takes --root-key.
  std::string_view cold_hint = "pass --root-key FILE";
  // With kTaken, the refusal adds ", or --key NAME" for the key at hand
  // ("device", else the only key), when the carrier holds one.
  KeyFlag key_flag = KeyFlag::kNone;
};

// The signer `wanted` names, from the carrier's keyring or the root key
// file (which must hold the ledger's root key, `root`):
//   a root key file given: that key, no authority ("key file is not this
//     ledger's root key" otherwise);
//   a key name other than root: "key:NAME" acting under "authority:NAME"
//     ("key <name quoted> is not in this carrier", "no authority recorded
//     for key <name quoted>");
//   "root": the keyring's root ("root key is not in this carrier (cold
//     mode); " and the hint, with the key at hand when `key_flag` asks;
//     for the daemon "use append with a pre-signed
//     event"; for a sentence "the root key is not in this ledger; a cold
//     ledger cannot do this");
//   no name: the same, but a sentence signs with the keyring's root, else
//     the key "device", else the only key ("no key is at hand; this ledger
//     is cold"; "no authority is recorded for the key <name>" with the name as
//     `shown` writes it).
base::Result<Signer> ChooseSigner(const carrier::Carrier& car, base::ByteView root,
                                  const Wanted& wanted,
                                  std::string (*shown)(std::string_view) = nullptr);

}  // namespace velt::keys
