// The event: the one kind of record a ledger holds, its shape rules, signing
// and parsing with full verification.
//
// An event is an event frame (frame/frame.h, kind 1) with these fields:
//
//   1 carrier    32 bytes: the genesis ID    exactly when set (never in the genesis)
//   2 author     32 bytes: the signing key   always
//   3 authority  32 bytes: the grant event   exactly when set
//   4 parents    n x 32 bytes, ascending and distinct, n = 1..16   when there are parents
//   5 address    UTF-8                       always
//   6 verb       UTF-8                       always
//   7 payload    up to 4096 bytes            when not empty
//   8 attest     the list of attest.h        when there are attestations
//   9 fresh      4 bytes                     always
//
// No other tag occurs. The event's ID is its frame's ID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/ed25519.h"
#include "event/attest.h"
#include "event/errors.h"
#include "event/grant.h"
#include "event/names.h"
#include "frame/fields.h"
#include "frame/id.h"

namespace velt::event {

inline constexpr size_t kFreshSize = 4;
inline constexpr size_t kMaxPayload = 4096;
inline constexpr size_t kMaxParents = 16;

using Fresh = std::array<uint8_t, kFreshSize>;

// The field tags of an event frame.
inline constexpr frame::Tag kTagCarrier = 1, kTagAuthor = 2, kTagAuthority = 3, kTagParents = 4,
                            kTagAddress = 5, kTagVerb = 6, kTagPayload = 7, kTagAttest = 8,
                            kTagFresh = 9;

struct Event {
  std::optional<frame::ID> carrier;    // the ledger's genesis; absent only in the genesis
  base::Bytes author;                  // 32 bytes; Sign fills it from the key when empty
  std::optional<frame::ID> authority;  // the grant acted under; absent for the root key
  std::vector<frame::ID> parents;      // any order when signing; ascending once parsed
  std::string address;
  std::string verb;
  base::Bytes payload;
  std::vector<Attestation> attest;  // any order when signing; canonical once parsed
  Fresh fresh{};

  // The shape rules, in order; the first failure. A grant or revoke payload
  // must decode.
  base::Error check() const;

  friend bool operator==(const Event&, const Event&) = default;
};

// Sorts the parents and refuses more than 16 or a repeated one.
base::Error normParents(std::vector<frame::ID>& parents);

// The tagged fields of an event, after normalising its parents and
// attestations in place.
base::Result<std::vector<frame::Field>> fields(Event& e);

// A parsed, verified event. Only Parse (directly or through Sign) makes one,
// so its three parts always agree.
struct Signed {
  frame::ID id;
  base::Bytes raw;  // the frame bytes
  Event event;

  // No carrier, and the verb velt.genesis.
  bool IsGenesis() const;
};

enum class Verify { kSignature, kSkipSignature };

// Parses an event frame: the frame, its fields, the required fields, the
// shape rules, the signature (unless skipped) and the canonical encoding, in
// that order. Frame errors come through unchanged.
base::Result<Signed> Parse(base::ByteView bytes, Verify verify = Verify::kSignature);

// Verifies the signature of s.raw (the last 64 bytes, over everything before
// them) with s.event.author; "event: signature does not verify" on failure.
// Parse(b, kSkipSignature) and then VerifySignature accept exactly what
// Parse(b) accepts.
base::Error VerifySignature(const Signed& s);

// Signs an event with a 64-byte Ed25519 private key (seed, then public key)
// and returns what Parse makes of the signed frame. An empty author becomes
// the key's public half. Deterministic: the same event and key give the same
// bytes.
base::Result<Signed> Sign(Event e, base::ByteView private_key);

// Sign after filling `fresh` with new random bytes; refuses an event whose
// `fresh` is already set. Every new act is signed this way.
base::Result<Signed> SignFresh(Event e, base::ByteView private_key);

// Four bytes from the secure random source.
base::Result<Fresh> NewFresh();

}  // namespace velt::event
