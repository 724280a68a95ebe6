#include "ops/authority.h"

#include "covenant/covenant.h"
#include "event/grant.h"
#include "event/names.h"
#include "query/find_id.h"
#include "query/standing.h"
#include "session/record.h"

namespace velt::ops {

namespace {

// Records one event signed by the root key on "main".
base::Result<session::Recorded> recordByRoot(vault::OpenLedger& l, const keys::Signer& root,
                                             std::string_view address, std::string_view verb,
                                             base::Bytes payload) {
  return l.record([&](session::Live& s) {
    return s.Record(root,
                    session::Draft{std::string(address), std::string(verb), payload, "main", {}});
  });
}

// The accepted event `text` names, by its id or the start of it.
base::Result<frame::ID> eventNamed(const ledger::Ledger& led, const std::string& text) {
  base::Result<frame::ID> id = query::FindID(led, text);
  if ((!id.ok() && base::Is(id.error(), query::kUnknownID)) ||
      (id.ok() && query::StandingOf(led, *id) == query::Standing::kUnknown)) {
    return base::Error::New("there is no such event in this ledger");
  }
  return id;
}

// The event that takes back `id`: the revocation of a live grant or the
// withdrawal of a live share.
base::Result<session::Draft> takingBack(const ledger::Ledger& led, const frame::ID& id) {
  switch (query::StandingOf(led, id)) {
    case query::Standing::kLiveShare: {
      VELT_ASSIGN_OR_RETURN(base::Bytes payload, covenant::Unshare{id}.Encode());
      return session::Draft{std::string(covenant::kPeerAddress),
                            std::string(covenant::kVerbUnshare),
                            std::move(payload),
                            "main",
                            {}};
    }
    case query::Standing::kLiveGrant:
      return session::Draft{std::string(event::kCoreAddress),
                            std::string(event::kVerbRevoke),
                            event::Revoke{id}.Encode(),
                            "main",
                            {}};
    case query::Standing::kRevokedGrant:
    case query::Standing::kEndedShare:
      return base::Error::New("that was taken back already; there is nothing to take back");
    case query::Standing::kUnknown:
    case query::Standing::kOther:
      break;
  }
  return base::Error::New("this is neither a grant nor an opening; there is nothing to take back");
}

}  // namespace

base::Result<frame::ID> EntrustWrite(vault::OpenLedger& l, const std::string& place,
                                     const std::string& who) {
  VELT_ASSIGN_OR_RETURN(keys::Signer root, l.root());
  event::Grant grant;
  grant.scope = place;
  grant.verbs = {"note"};
  base::Result<base::Bytes> known = l.keyFor(who);
  if (!known.ok()) {
    // Nobody by that name: a key is made for them, sealed into the carrier
    // before the grant naming it is recorded.
    VELT_ASSIGN_OR_RETURN(session::Recorded done, l.record([&](session::Live& ss) {
      return session::Entrust(ss, who, grant, root, "main");
    }));
    return done.event.id;
  }
  grant.subject = std::move(known).value();
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  VELT_ASSIGN_OR_RETURN(session::Recorded done,
                        recordByRoot(l, root, event::kCoreAddress, event::kVerbGrant, payload));
  return done.event.id;
}

base::Result<frame::ID> EntrustRead(vault::OpenLedger& l, const std::string& place,
                                    const std::string& who) {
  VELT_ASSIGN_OR_RETURN(keys::Signer root, l.root());
  VELT_ASSIGN_OR_RETURN(base::Bytes reader, l.keyFor(who));
  covenant::Share share;
  share.subject = std::move(reader);
  share.scope = place;
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, share.Encode());
  VELT_ASSIGN_OR_RETURN(session::Recorded done, recordByRoot(l, root, covenant::kPeerAddress,
                                                             covenant::kVerbShare, payload));
  return done.event.id;
}

base::Error TakeBack(vault::OpenLedger& l, const std::string& named) {
  // Judged and recorded under one hold of the lock, so that what is taken
  // back is live at that moment, and taken back once.
  auto take = [&](session::Live& ss) -> base::Result<session::Recorded> {
    VELT_ASSIGN_OR_RETURN(frame::ID id, eventNamed(ss.led(), named));
    VELT_ASSIGN_OR_RETURN(keys::Signer root, l.root());
    VELT_ASSIGN_OR_RETURN(session::Draft draft, takingBack(ss.led(), id));
    return ss.Record(root, std::move(draft));
  };
  return l.record(take).error();
}

}  // namespace velt::ops
