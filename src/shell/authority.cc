// The sentences that change who may do what: entrust writing, entrust
// reading, take back. Each is ops' act on "main", signed by the root key;
// here it is only worded.
#include "ops/authority.h"

#include "query/find_id.h"
#include "shell/sentences.h"

namespace velt::shell {

base::Result<std::string> entrustWrite(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(keys::Signer root, l->root());
  event::Grant grant;
  grant.scope = sentence.address;
  grant.verbs = {"note"};
  // Somebody without a key at hand is given one by that name.
  ops::Grantee to;
  if (base::Result<base::Bytes> known = l->keyFor(sentence.who); known.ok()) {
    to.key = std::move(known).value();
  } else {
    to.new_name = sentence.who;
  }
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l->record([&](session::Live& ss) {
    return ops::Grant(ss, root, to, std::move(grant), "main");
  }));
  return "entrusted. " + done.event.id.String();
}

base::Result<std::string> entrustRead(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(keys::Signer root, l->root());
  covenant::Share share;
  base::Result<base::Bytes> reader = l->keyFor(sentence.who);
  if (!reader.ok() && base::Is(reader.error(), vault::kNoSuchKey)) {
    return noKeyFor(sentence.who);
  }
  VELT_ASSIGN_OR_RETURN(share.subject, std::move(reader));
  share.scope = sentence.address;
  VELT_ASSIGN_OR_RETURN(session::Recorded done, l->record([&](session::Live& ss) {
    // The root key was asked for first, so a cold ledger says so before
    // anything else; it signs once.
    return ops::Share(
        ss, [&]() -> base::Result<keys::Signer> { return std::move(root); }, std::move(share),
        std::nullopt, "main");
  }));
  return "opened to them. " + done.event.id.String();
}

base::Result<std::string> takeBack(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  // Judged and recorded under one hold of the lock (ops::TakeBack).
  auto take = [&](session::Live& ss) -> base::Result<session::Recorded> {
    base::Result<ops::TakenBack> taken = ops::TakeBack(
        ss, sentence.id, ops::Taking::kEither, [l] { return l->root(); }, "main");
    if (!taken.ok() && base::Is(taken.error(), query::kUnknownID)) {
      return base::Error::New("there is no such event in this ledger");
    }
    VELT_ASSIGN_OR_RETURN(ops::TakenBack t, std::move(taken));
    if (!t.refused) {
      return std::move(t.done);
    }
    switch (t.standing) {
      case query::Standing::kUnknown:
        return base::Error::New("there is no such event in this ledger");
      case query::Standing::kRevokedGrant:
      case query::Standing::kEndedShare:
        return base::Error::New("that was taken back already; there is nothing to take back");
      case query::Standing::kOther:
      case query::Standing::kLiveGrant:
      case query::Standing::kLiveShare:
        break;
    }
    return base::Error::New(
        "this is neither a grant nor an opening; there is nothing to take back");
  };
  VELT_TRY(l->record(take).error());
  return std::string("taken back; from here on, not over what is past.");
}

}  // namespace velt::shell
