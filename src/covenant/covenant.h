// Covenants: the owner's recorded permission to disclose part of the ledger
// to one other person, made by a share event and withdrawn by an unshare
// event, both root-key events at the address "peer". Which covenants are live
// is never stored: ActiveAt works it out from the ledger at any point.
//
// Share payload, a field list (frame/fields.h):
//   1 subject  the recipient's Ed25519 public key, 32 bytes   always
//   2 scope    an address                                      when not empty
//   3 seal-to  the recipient's X25519 public key, 32 bytes    when given
//   4 room     the one event disclosed, 32 bytes               when not all zero
// Unshare payload:
//   1 target   the share event withdrawn, 32 bytes, not all zero
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "covenant/reach.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::covenant {

inline const base::Error kBadPayload = base::Error::Kind("covenant: bad payload");
inline const base::Error kScopeAndRoom =
    base::Wrapf(kBadPayload, "{}: a covenant names a scope or one room, never both");
inline const base::Error kEmptyRoom = base::Wrapf(kBadPayload, "{}: a room that names no event");

inline constexpr std::string_view kPeerAddress = "peer";
inline constexpr std::string_view kVerbShare = "peer.share";
inline constexpr std::string_view kVerbUnshare = "peer.unshare";

struct Share {
  base::Bytes subject;  // Ed25519 public key
  std::string scope;
  base::Bytes seal_to;  // X25519 public key, or empty
  frame::ID room;       // all zero for none

  // Fails on a subject or seal-to key that is not 32 bytes and on a reach
  // that fails its check.
  base::Result<base::Bytes> Encode() const;
};

// Every error wraps kBadPayload, but those of the field-list decoder and of
// the address rule, which pass through unchanged.
base::Result<Share> DecodeShare(base::ByteView payload);

struct Unshare {
  frame::ID target;  // the share event withdrawn

  // Fails on an all-zero target.
  base::Result<base::Bytes> Encode() const;
};

base::Result<Unshare> DecodeUnshare(base::ByteView payload);

// One live covenant.
struct Covenant {
  frame::ID id;  // the share event that made it
  base::Bytes subject;
  std::string scope;
  base::Bytes seal_to;
  frame::ID room;

  Reach reach() const { return Reach{scope, room}; }
  // Reach::Covers without making the Reach.
  bool Covers(const frame::ID& event, std::string_view address) const;
};

// The covenants live at the point `heads` (the ledger's heads when empty) in
// the order their shares stand in the ledger: shares in the causal past by
// the root key, less those an unshare in that past withdraws. A head the
// ledger has not accepted contributes nothing; events by any other key and
// payloads that do not decode make and end nothing. Never fails.
std::vector<Covenant> ActiveAt(const ledger::Ledger& led, std::span<const frame::ID> heads = {});

// The covenants made and not withdrawn along `walk`, which is the causal
// past of a point in the ledger's canonical order, or the shares and
// unshares of it (ActiveAt with the current heads walks those of Order()).
// For callers that hold that walk already.
std::vector<Covenant> ActiveAlong(const ledger::Ledger& led, std::span<const frame::ID> walk);

// The first covenant for `subject` whose reach covers the event, or null.
const Covenant* DisclosesEvent(const std::vector<Covenant>& covenants, base::ByteView subject,
                               const frame::ID& event, std::string_view address);

}  // namespace velt::covenant
