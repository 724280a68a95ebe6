// Key files: how a private key leaves a carrier and comes back.
//
// A key file is six lines of JSON with a one-space indent, then a line feed:
//   {
//    "velt_key": 1,
//    "type": "ed25519-private",
//    "key": "<128 hex digits: 32-byte seed then 32-byte public key>",
//    "public": "<64 hex digits>"
//   }
// It is created readable and writable by the owner only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace velt::keys {

// The largest key file read: the six lines take about 260 bytes; this leaves
// room for one written by hand.
inline constexpr size_t kKeyFileLimit = 4096;

// Writes the key file; refuses when anything already stands at `path`, even
// something made a moment earlier by another process. The file appears whole
// or not at all, and is made durable in its folder; no temporary file holding
// the key is left behind by a process killed while writing it.
base::Error writeKeyFile(const std::string& path, std::span<const uint8_t> key);

// Reads the 64-byte private key back from a regular file of at most
// kKeyFileLimit bytes, through parseKeyFile.
base::Result<base::Secret> readKeyFile(const std::string& path);

// The text of a key file for a 64-byte private key, held as a secret.
base::Result<base::Secret> encodeKeyFile(std::span<const uint8_t> key);

// The 64-byte private key of a key file's text; errors begin with `path`.
// Members are matched as a standard reader matches them; the "public" member
// is not consulted. Every copy of the key's text made on the way is wiped.
base::Result<base::Secret> parseKeyFile(std::string_view text, std::string_view path);

}  // namespace velt::keys
