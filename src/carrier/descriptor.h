// velt.json, the one plain file of a carrier, and the sealed block inside it.
//
// velt.json is the descriptor written as JSON with an indent of one space,
// keys in this order, and a final newline (eleven lines):
//
//   {
//    "velt": 1,
//    "anchor": "<64 lowercase hex digits of the genesis ID>",
//    "kdf": {
//     "alg": "pbkdf2-hmac-sha256",
//     "salt": "<standard base64 of 32 random bytes>",
//     "iter": 600000
//    },
//    "sealed": "<standard base64 of the sealed box>",
//    "note": "Velt carrier. ..."
//   }
//
// The sealed box holds the sealed block, compact JSON
// {"master":"<base64 of 32 bytes>","secrets":{"<name>":"<base64>",...}} with
// the keyring's names in ascending byte order, sealed under the passphrase
// key with the anchor text as associated data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace velt::carrier {

inline constexpr std::string_view kDescriptorName = "velt.json";
inline constexpr std::string_view kStoreDir = ".velt";
inline constexpr int64_t kVersion = 1;
inline constexpr std::string_view kKDFAlg = "pbkdf2-hmac-sha256";
inline constexpr int64_t kMinIter = 1;
inline constexpr int64_t kMaxIter = 10000000;
inline constexpr size_t kSaltSize = 32;
inline constexpr size_t kMasterSize = 32;
inline constexpr std::string_view kNote =
    "Velt carrier. To remove Velt completely, delete this file and the .velt directory; the "
    "hardware is untouched.";

// The content of velt.json; `alg`, `salt` and `iter` are the members of its
// "kdf" object.
struct Descriptor {
  int64_t version = 0;
  std::string anchor;
  std::string alg;
  std::string salt;
  int64_t iter = 0;
  std::string sealed;
  std::string note;
};

// The text of velt.json, final newline included.
std::string EncodeDescriptor(const Descriptor& d);

// Reads velt.json leniently, as a standard JSON reader does: member names
// match without regard to letter case (an exact match wins), unknown members
// are ignored, null leaves a field empty. Text that is not JSON, or a member
// of the wrong type, fails with kNotCarrier, its message followed by ": " and
// what the reader found. The values are not checked here.
base::Result<Descriptor> DecodeDescriptor(std::string_view text);

// The decrypted sealed block.
struct SealedBlock {
  base::Secret master;
  std::map<std::string, base::Secret> secrets;
};

// The sealed block's compact JSON text, held as a secret.
base::Secret EncodeSealedBlock(const base::Secret& master,
                               const std::map<std::string, base::Secret>& secrets);

// The plaintext of a keyring batch (keyring_batches.cc): a sealed block without its
// master, {"secrets":{"<name>":"<base64>",...}}; DecodeSealedBlock reads it
// back with an empty master.
base::Secret EncodeKeyBatch(const std::map<std::string, base::Secret>& secrets);

// Reads the sealed block: a JSON object whose "master" and every keyring
// value are base64 strings. Fails on anything else; the master's size is
// the caller's to check. Every copy of key text made on the way is wiped.
base::Result<SealedBlock> DecodeSealedBlock(base::ByteView text);

}  // namespace velt::carrier
