// The sentences that change who may do what: entrust writing, entrust
// reading, take back. Each records one event signed with the ledger's root
// key.
#include <fmt/format.h>

#include "covenant/covenant.h"
#include "event/grant.h"
#include "event/names.h"
#include "session/record.h"
#include "shell/sentences.h"

namespace velt::shell {

namespace {

// Records one event signed by the root key on "main".
base::Result<session::Recorded> recordByRoot(OpenLedger& l, const session::Signer& root,
                                             std::string_view address, std::string_view verb,
                                             base::Bytes payload) {
  return l.record([&](session::Live& s) {
    return s.Record(root, session::Draft{std::string(address), std::string(verb), payload, "main", {}});
  });
}

}  // namespace

base::Result<std::string> entrustWrite(Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(session::Signer root, l->root());
  event::Grant grant;
  grant.scope = sentence.address;
  grant.verbs = {"note"};
  base::Result<base::Bytes> known = l->keyFor(sentence.who);
  if (!known.ok()) {
    // Nobody by that name: a key is made for them, sealed into the carrier
    // before the grant naming it is recorded.
    VELT_ASSIGN_OR_RETURN(session::Recorded done, l->record([&](session::Live& ss) {
      return session::Entrust(ss, sentence.who, grant, root, "main");
    }));
    return "entrusted. " + done.event.id.String();
  }
  grant.subject = std::move(known).value();
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  VELT_ASSIGN_OR_RETURN(session::Recorded done,
                        recordByRoot(*l, root, event::kCoreAddress, event::kVerbGrant, payload));
  return "entrusted. " + done.event.id.String();
}

base::Result<std::string> entrustRead(Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(session::Signer root, l->root());
  VELT_ASSIGN_OR_RETURN(base::Bytes reader, l->keyFor(sentence.who));
  covenant::Share share;
  share.subject = std::move(reader);
  share.scope = sentence.address;
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, share.Encode());
  VELT_ASSIGN_OR_RETURN(session::Recorded done, recordByRoot(*l, root, covenant::kPeerAddress,
                                                             covenant::kVerbShare, payload));
  return "opened to them. " + done.event.id.String();
}

base::Result<std::string> takeBack(Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(OpenLedger * l, s.require());
  base::Result<frame::ID> id = frame::ParseID(sentence.id);
  if (!id.ok()) {
    return base::Error::New("the id must be whole; a shortened one is not accepted");
  }
  std::optional<ledger::Summary> target = l->s.led().Find(*id);
  if (!target.has_value() || target->state != ledger::State::kAccepted) {
    return base::Error::New("there is no such event in this ledger");
  }
  VELT_ASSIGN_OR_RETURN(session::Signer root, l->root());
  if (target->verb == covenant::kVerbShare) {
    VELT_ASSIGN_OR_RETURN(base::Bytes payload, covenant::Unshare{*id}.Encode());
    VELT_TRY(
        recordByRoot(*l, root, covenant::kPeerAddress, covenant::kVerbUnshare, payload).error());
  } else if (target->verb == event::kVerbGrant) {
    VELT_TRY(
        recordByRoot(*l, root, event::kCoreAddress, event::kVerbRevoke, event::Revoke{*id}.Encode())
            .error());
  } else {
    return base::Error::New(
        "this is neither a grant nor an opening; there is nothing to take back");
  }
  return std::string("taken back; from here on, not over what is past.");
}

}  // namespace velt::shell
