#include "session/record.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "base/quote.h"
#include "crypto/ed25519.h"
#include "event/event.h"
#include "event/names.h"
#include "keys/entries.h"
#include "session/copies.h"

namespace velt::session {

base::Result<Recorded> Entrust(Live& s, const std::string& name, event::Grant grant,
                               const keys::Signer& root, const std::string& branch) {
  if (name.empty()) {
    return base::Error::New("a new key needs a name");
  }
  VELT_TRY(keys::CheckKeyName(name));
  if (!branch.empty()) {
    VELT_TRY(carrier::BranchName::Check(branch).error());
  }
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  const std::string key_entry = "key:" + name;
  const std::string authority_entry = "authority:" + name;
  if (s.car().keyring().Get(key_entry).has_value()) {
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
  VELT_TRY(s.car().keyring().CheckRoom(entries));

  base::ByteView subject = crypto::PublicHalf(key.view());
  grant.subject.assign(subject.begin(), subject.end());
  VELT_ASSIGN_OR_RETURN(base::Bytes payload, grant.Encode());
  Draft draft{std::string(event::kCoreAddress),
              std::string(event::kVerbGrant),
              std::move(payload),
              branch,
              {}};
  // The key is sealed in before the grant naming it is recorded, so a grant
  // never stands to a key nobody holds; it goes again if recording fails.
  std::optional<frame::ID> sealed;
  auto seal = [&](const event::Signed& grant_event) -> base::Error {
    entries.insert_or_assign(authority_entry, base::Secret(base::AsBytes(grant_event.id.String())));
    VELT_TRY(s.car().keyring().Set(entries));
    sealed = grant_event.id;
    return {};
  };
  base::Result<Recorded> done = s.Record(root, std::move(draft), seal);
  if (!done.ok() && sealed) {
    // Only a grant that was not stored: one stored before its branch could
    // move stays in the ledger (the next event on the branch takes it up),
    // so its key stays held.
    base::Result<base::Bytes> stored = s.car().objects().Get(*sealed);
    if (!stored.ok() && base::Is(stored.error(), carrier::kNotFound)) {
      std::ignore = s.car().keyring().Forget({key_entry, authority_entry});
    }
  }
  return done;
}

base::Result<Recorded> Merge(Live& s, const keys::Signer& by, const std::string& into,
                             const std::string& from) {
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  // Every head of both: their references, the heads sync engines' copies of
  // them hold, and on main the heads no reference names.
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> into_heads, BranchHeads(s, into));
  VELT_ASSIGN_OR_RETURN(std::vector<frame::ID> from_heads, BranchHeads(s, from));
  if (into_heads == from_heads) {
    return base::Error::New("both branches point at the same head; nothing to merge");
  }
  if (!s.refs().contains(from)) {
    return base::Errorf("there is no branch {} to merge from", base::Quote(from));
  }
  const ledger::Ledger& led = s.led();
  std::vector<frame::ID> joining;
  for (const frame::ID& head : from_heads) {
    if (!led.Reaches(into_heads, head)) {
      joining.push_back(head);
    }
  }
  if (joining.empty()) {
    const frame::ID& from_head = s.refs().at(from);
    return base::Errorf("{} is already part of {} ({} is in its past); nothing to merge",
                        base::Quote(from), base::Quote(into), from_head.Short());
  }
  // The destination's heads first; a head another one reaches adds nothing.
  std::vector<frame::ID> parents;
  for (const std::vector<frame::ID>* side : {&into_heads, &joining}) {
    for (const frame::ID& head : *side) {
      if (parents.size() < event::kMaxParents &&
          std::find(parents.begin(), parents.end(), head) == parents.end()) {
        parents.push_back(head);
      }
    }
  }
  VELT_ASSIGN_OR_RETURN(Recorded done, s.Record(by, Draft{std::string(event::kCoreAddress),
                                                          std::string(event::kVerbMerge),
                                                          {},
                                                          into,
                                                          parents}));
  // The copies of the source's reference that the merge took in are
  // absorbed too.
  if (base::Error err = DropJoinedCopies(s, from, {&done.event.id, 1})) {
    done.warnings.push_back(base::Wrapf(err, "the copies this merge joined stay: {}"));
  }
  return done;
}

base::Error MoveBranch(Live& s, const std::string& name, const frame::ID& at) {
  VELT_ASSIGN_OR_RETURN(carrier::BranchName branch, carrier::BranchName::Check(name));
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, s.Lock());
  if (!s.led().Has(at) || s.led().StateOf(at) != ledger::State::kAccepted) {
    return base::Error::New("a branch may only point at an accepted event");
  }
  const load::Refs& refs = s.refs();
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
    size_t kept_before = s.led().CausalPast(before).size();
    size_t kept_after = s.led().CausalPast(after).size();
    if (kept_after < kept_before) {
      return base::Errorf(
          "moving {} to {} would leave {} accepted event{} on no branch, out of reach for good; "
          "keep them on another branch first (velt branch DIR --create NAME --at {})",
          base::Quote(name), at.Short(), kept_before - kept_after,
          kept_before - kept_after == 1 ? "" : "s", old->second.String());
    }
  }
  return s.SetRef(branch, at);
}

}  // namespace velt::session
