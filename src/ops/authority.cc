/*
 * Turns a request to grant, share or take back into a session::Draft with the matching address,
 * verb and encoded payload, and records it through the live session. Grant is handed a signer
 * already chosen, while Share and TakeBack ask for theirs only after their checks pass, so a
 * refused request never reaches root(). TakeBack looks up the target's standing, asks takes()
 * whether it qualifies, and only then has takingBack() draft the event that undoes it.
 */
#include "ops/authority.h"

#include "event/names.h"
#include "query/find_id.h"
#include "session/record.h"

namespace velt::ops {

namespace {

// Whether an event standing so is one `taking` takes back.
bool takes(Taking taking, query::Standing standing) {
  // kEither equals neither kShare nor kGrant, so it lets both live kinds through, while kGrant on
  // a live share gives false.
  switch (standing) {
    case query::Standing::kLiveGrant:
      return taking != Taking::kShare;
    case query::Standing::kLiveShare:
      return taking != Taking::kGrant;
    case query::Standing::kUnknown:
    case query::Standing::kOther:
    case query::Standing::kRevokedGrant:
    case query::Standing::kEndedShare:
      break;
  }
  return false;
}

// The event that takes back `target`, a live grant or a live share.
base::Result<session::Draft> takingBack(query::Standing standing, const frame::ID& target,
                                        const std::string& branch) {
  // Any standing but a live share is drafted as a revocation, so takes() must have passed the
  // standing first.
  if (standing == query::Standing::kLiveShare) {
    VELT_ASSIGN_OR_RETURN(base::Bytes payload, covenant::Unshare{target}.Encode());
    return session::Draft{std::string(covenant::kPeerAddress),
                          std::string(covenant::kVerbUnshare),
                          std::move(payload),
                          branch,
                          {}};
  }
  return session::Draft{std::string(event::kCoreAddress),
                        std::string(event::kVerbRevoke),
                        event::Revoke{target}.Encode(),
                        branch,
                        {}};
}

}  // namespace

base::Result<session::Recorded> Grant(session::Live& s, const keys::Signer& root, const Grantee& to,
                                      event::Grant grant, const std::string& branch) {
  if (to.key.empty()) {
    return session::Entrust(s, to.new_name, std::move(grant), root, branch);
  }
  // The key in `to` replaces whatever subject the caller left in `grant`.
  grant.subject = to.key;
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  return s.Record(root, session::Draft{std::string(event::kCoreAddress),
                                       std::string(event::kVerbGrant),
                                       std::move(payload),
                                       branch,
                                       {}});
}

base::Result<session::Recorded> Share(session::Live& s, const SignerFor& root,
                                      covenant::Share share, std::optional<frame::ID> room,
                                      const std::string& branch) {
  // Without a room the share goes on as the caller filled it. A zero room given together with a
  // scope returns kEmptyRoom, since that test comes first.
  if (room.has_value()) {
    // A room of zeros would read as no room at all, a covenant over the
    // whole ledger where one event was asked for; a scope with a room is
    // refused whatever the room.
    if (room->IsZero()) {
      return covenant::kEmptyRoom;
    }
    if (!share.scope.empty()) {
      return covenant::kScopeAndRoom;
    }
    share.room = *room;
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, share.Encode());
  VELT_ASSIGN_OR_RETURN(keys::Signer by, root());
  return s.Record(by, session::Draft{std::string(covenant::kPeerAddress),
                                     std::string(covenant::kVerbShare),
                                     std::move(payload),
                                     branch,
                                     {}});
}

base::Result<TakenBack> TakeBack(session::Live& s, std::string_view named, Taking taking,
                                 const SignerFor& root, const std::string& branch) {
  // Taken before the lookup and kept until return: let go earlier, another writer could end the
  // grant or share between the look at its standing and the record.
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  TakenBack out;
  VELT_ASSIGN_OR_RETURN(out.target, query::FindID(s.led(), named));
  out.standing = query::StandingOf(s.led(), out.target);
  if (!takes(taking, out.standing)) {
    // A refusal is an ok result that carries the target and its standing; a name FindID refuses
    // comes back as an error instead.
    out.refused = true;
    return out;
  }
  VELT_ASSIGN_OR_RETURN(keys::Signer by, root());
  VELT_ASSIGN_OR_RETURN(session::Draft draft, takingBack(out.standing, out.target, branch));
  VELT_ASSIGN_OR_RETURN(out.done, s.Record(by, std::move(draft)));
  return out;
}

}  // namespace velt::ops
