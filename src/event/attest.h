// Attestations: claims of named oracles attached to an event at signing, and
// their list encoding, the value of an event frame's tag 8.
//
// Grammar (integers unsigned, big-endian; nothing between or around entries):
//
//   list  = *entry               ; at most 8, in canonical order, distinct
//   entry = nlen:u8 name clen:u32 claim
//   name  = nlen bytes           ; 1 to 32
//   claim = clen bytes           ; 1 to 256 when signing; the frame bounds it when reading
//
// Canonical order: by name, then by claim, both byte by byte, unsigned, a
// prefix first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace velt::event {

inline constexpr size_t kMaxAttest = 8;
inline constexpr size_t kMaxOracleName = 32;
inline constexpr size_t kMaxClaim = 256;

struct Attestation {
  std::string oracle;
  base::Bytes claim;

  friend bool operator==(const Attestation&, const Attestation&) = default;
};

// -1, 0 or +1 in canonical order.
int CompareAttest(const Attestation& a, const Attestation& b);

// Checks the count, names and claims of `attest`, then sorts it into canonical
// order; fails on two equal attestations. Errors are "event: bad shape" except
// for a name that is not valid text ("event: bad name").
base::Error normAttest(std::vector<Attestation>& attest);

// The list encoding of attestations already in canonical order.
base::Bytes EncodeAttest(const std::vector<Attestation>& attest);

// Decodes a list encoding. It checks the layout and the count, not the order
// or the text of the names.
base::Result<std::vector<Attestation>> DecodeAttest(base::ByteView bytes);

// The time the "clock" attestation claims ("YYYY-MM-DDTHH:MM:SSZ"), in
// seconds since 1970; nothing when there is none or it does not read as one.
std::optional<int64_t> ClockTime(const std::vector<Attestation>& attest);

}  // namespace velt::event
