// Changing who may do what in a ledger: granting writing, sharing reading,
// taking either back. Each records one event signed by the key the face
// chose (the root key) through the live session, and is the one road both
// the commands and the sentences take; they only word what comes back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "covenant/covenant.h"
#include "event/grant.h"
#include "frame/id.h"
#include "keys/signer.h"
#include "query/standing.h"
#include "session/live.h"

namespace velt::ops {

// The signer of an act, chosen only once what is asked is judged sound.
using SignerFor = std::function<base::Result<keys::Signer>()>;

// Whom a grant is for: a key already known (its public half), or, when
// `key` is empty, a new key made by the name `new_name`.
struct Grantee {
  base::Bytes key;
  std::string new_name;
};

// Records `grant` signed by `root` on `branch`. For a new name the key is
// made and sealed into the carrier before the grant naming it is recorded
// (session::Entrust, which refuses a name that is not valid or is taken).
base::Result<session::Recorded> Grant(session::Live& s, const keys::Signer& root, const Grantee& to,
                                      event::Grant grant, const std::string& branch);

// Records `share` signed by `root()` on `branch`; with `room`, a covenant
// over that one event, refused before a signer is chosen when the room is
// the zero id (covenant::kEmptyRoom) or when the share has a scope too
// (covenant::kScopeAndRoom).
base::Result<session::Recorded> Share(session::Live& s, const SignerFor& root,
                                      covenant::Share share, std::optional<frame::ID> room,
                                      const std::string& branch);

// What may be taken back: a grant (revoke), a share (unshare), or either.
enum class Taking { kGrant, kShare, kEither };

// What TakeBack did. When the event named is not what may be taken back,
// live, nothing is recorded and `refused` is set; `standing` says what the
// event was.
struct TakenBack {
  frame::ID target;
  query::Standing standing = query::Standing::kUnknown;
  bool refused = false;
  session::Recorded done;  // the revocation or withdrawal, unless refused
};

// Revokes the live grant, or withdraws the live share, that `named` names
// (by its id or the start of it: query::FindID's refusals as they are),
// as `taking` allows, signed by `root()` on `branch`. Judged and recorded
// under one hold of the writer lock, so that what is taken back is live at
// that moment, and taken back once.
base::Result<TakenBack> TakeBack(session::Live& s, std::string_view named, Taking taking,
                                 const SignerFor& root, const std::string& branch);

}  // namespace velt::ops
