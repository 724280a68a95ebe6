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

#include "base/result.h"
#include "base/secret.h"

namespace velt::cli {

constexpr size_t kPrivateKeySize = 64;

// Writes the key file; refuses when anything already stands at `path`.
base::Error writeKeyFile(const std::string& path, std::span<const uint8_t> key);

// Reads the 64-byte private key back. The "public" member is not consulted.
base::Result<base::Secret> readKeyFile(const std::string& path);

}  // namespace velt::cli
