#include "session/record.h"

#include <algorithm>
#include <tuple>

#include "base/quote.h"
#include "crypto/ed25519.h"
#include "event/names.h"
#include "oracle/oracle.h"
#include "session/keyring.h"

namespace velt::session {

namespace {

// The event a draft becomes, signed with fresh bytes but not yet committed.
base::Result<Recorded> build(Session& s, const Session::Signer& by, Draft& draft) {
  if (!draft.branch.empty()) {
    VELT_TRY(carrier::CheckBranchName(draft.branch));
  }
  if (draft.parents.empty()) {
    VELT_ASSIGN_OR_RETURN(draft.parents, s.branchHead(draft.branch));
  }
  oracle::Observation seen = oracle::Observe(oracle::Default());
  event::Event e;
  e.carrier = s.car.Anchor();
  e.parents = std::move(draft.parents);
  e.authority = by.authority;
  e.address = std::move(draft.address);
  e.verb = std::move(draft.verb);
  e.payload = std::move(draft.payload);
  e.attest = std::move(seen.attest);
  VELT_ASSIGN_OR_RETURN(event::Signed signed_event, event::SignFresh(std::move(e), by.key.view()));
  return Recorded{std::move(signed_event), std::move(seen.warnings)};
}

}  // namespace

base::Result<Recorded> Record(Session& s, const Session::Signer& by, Draft draft) {
  VELT_ASSIGN_OR_RETURN(Recorded made, build(s, by, draft));
  VELT_TRY(s.commit(made.event, draft.branch));
  return made;
}

base::Result<Recorded> Entrust(Session& s, const std::string& name, event::Grant grant,
                               const std::string& root_key_file, const std::string& branch) {
  if (name.empty()) {
    return base::Error::New("a new key needs a name");
  }
  VELT_TRY(CheckKeyName(name));
  const std::string key_entry = "key:" + name;
  const std::string authority_entry = "authority:" + name;
  if (s.car.Secret(key_entry).has_value()) {
    return base::Errorf(
        "a key named {} is already in this carrier; choose another name, or drop it first "
        "(velt keys DIR --drop {})",
        base::Quote(name), name);
  }
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Ed25519Generate());
  std::map<std::string, base::Secret> entries;
  // The grant's identifier takes the place of these zeros once it is known.
  entries.emplace(authority_entry, base::Secret(frame::ID::kTextSize));
  entries.emplace(key_entry, key.Copy());
  VELT_TRY(s.car.CheckRoom(entries));

  base::ByteView subject = crypto::PublicHalf(key.view());
  grant.subject.assign(subject.begin(), subject.end());
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  VELT_ASSIGN_OR_RETURN(Session::Signer root, s.signer("root", root_key_file));
  Draft draft{std::string(event::kCoreAddress),
              std::string(event::kVerbGrant),
              std::move(payload),
              branch,
              {}};
  VELT_ASSIGN_OR_RETURN(Recorded done, build(s, root, draft));
  // The key is sealed in before the grant naming it is recorded, so a grant
  // never stands to a key nobody holds; it goes again if recording fails.
  entries.insert_or_assign(authority_entry, base::Secret(base::AsBytes(done.event.id.String())));
  VELT_TRY(s.car.SetSecrets(entries));
  if (base::Error err = s.commit(done.event, draft.branch)) {
    std::ignore = s.car.ForgetSecrets({key_entry, authority_entry});
    return err;
  }
  return done;
}

base::Result<Recorded> Merge(Session& s, const Session::Signer& by, const std::string& into,
                             const std::string& from) {
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> into_head, s.branchHead(into));
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> from_head, s.branchHead(from));
  if (into_head[0] == from_head[0]) {
    return base::Error::New("both branches point at the same head; nothing to merge");
  }
  VELT_ASSIGN_OR_RETURN(std::optional<frame::ID> from_ref, s.car.Ref(from));
  if (!from_ref.has_value()) {
    return base::Errorf("there is no branch {} to merge from", base::Quote(from));
  }
  std::vector<frame::ID> past = s.led.CausalPast(into_head);
  if (std::find(past.begin(), past.end(), from_head[0]) != past.end()) {
    return base::Errorf("{} is already part of {} ({} is in its past); nothing to merge",
                        base::Quote(from), base::Quote(into), from_head[0].Short());
  }
  return Record(s, by,
                Draft{std::string(event::kCoreAddress),
                      std::string(event::kVerbMerge),
                      {},
                      into,
                      {into_head[0], from_head[0]}});
}

base::Error MoveBranch(Session& s, const std::string& name, const frame::ID& at) {
  VELT_TRY(carrier::CheckBranchName(name));
  if (!s.led.Has(at) || s.led.StateOf(at) != ledger::State::kAccepted) {
    return base::Error::New("a branch may only point at an accepted event");
  }
  VELT_ASSIGN_OR_RETURN(auto refs, s.car.Refs());
  auto old = refs.find(name);
  if (old != refs.end() && old->second != at) {
    std::vector<frame::ID> before;
    std::vector<frame::ID> after{at};
    for (const auto& [branch, head] : refs) {
      before.push_back(head);
      if (branch != name) {
        after.push_back(head);
      }
    }
    size_t kept_before = s.led.CausalPast(before).size();
    size_t kept_after = s.led.CausalPast(after).size();
    if (kept_after < kept_before) {
      return base::Errorf(
          "moving {} to {} would leave {} accepted event{} on no branch, out of reach for good; "
          "keep them on another branch first (velt branch DIR --create NAME --at {})",
          base::Quote(name), at.Short(), kept_before - kept_after,
          kept_before - kept_after == 1 ? "" : "s", old->second.String());
    }
  }
  return s.car.SetRef(name, at);
}

}  // namespace velt::session
