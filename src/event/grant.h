// The payloads of the two authority events: a grant (`velt.grant`) entrusts a
// key with a scope and verbs, a revocation (`velt.revoke`) withdraws a grant.
// Both are field lists (frame/fields.h) without magic, kind or signature.
//
// Grant fields:
//   1 subject   32 bytes                     always
//   2 scope     the address's bytes          when the scope is not empty
//   3 verbs     *(len:u8 verb), ascending    when there is at least one verb
//   4 delegate  the byte 0x01                when delegation is allowed
// Revoke fields:
//   1 target    32 bytes, not all zero       always
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "frame/id.h"

namespace velt::event {

inline constexpr size_t kMaxGrantVerbs = 32;

struct Grant {
  base::Bytes subject;             // the entrusted Ed25519 public key
  std::string scope;               // an address; empty for the whole ledger
  std::vector<std::string> verbs;  // empty for every verb that is not reserved
  bool delegate = false;           // whether the subject may grant onward

  // The payload, verbs sorted. Fails on a subject that is not 32 bytes, an
  // invalid scope or verb, a reserved or repeated verb. The verb count is not
  // limited here: a grant of more than 32 verbs encodes but never decodes.
  base::Result<base::Bytes> Encode() const;

  // Whether the grant allows `verb` at `address`: the scope covers the
  // address, the verb is not reserved and the verbs list is empty or holds it.
  bool Allows(std::string_view address, std::string_view verb) const;
  // The verb half of Allows.
  bool allowsVerb(std::string_view verb) const;

  friend bool operator==(const Grant&, const Grant&) = default;
};

base::Result<Grant> DecodeGrant(base::ByteView payload);

struct Revoke {
  frame::ID target;  // the grant event withdrawn

  base::Bytes Encode() const;

  friend bool operator==(const Revoke&, const Revoke&) = default;
};

base::Result<Revoke> DecodeRevoke(base::ByteView payload);

// Whether the verbs list `inner` stays inside `outer`, where an empty list
// means every verb that is not reserved.
bool VerbsWithin(const std::vector<std::string>& inner, const std::vector<std::string>& outer);

}  // namespace velt::event
