#include "session/live.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "oracle/oracle.h"

namespace velt::session {

namespace {

// Events past which a catch-up loads afresh instead of reading back one by
// one: a full load verifies on every core.
constexpr size_t kReadBackLimit = 2000;

ledger::Counts minus(ledger::Counts a, const ledger::Counts& b) {
  a.accepted -= std::min(a.accepted, b.accepted);
  a.rejected -= std::min(a.rejected, b.rejected);
  a.pending -= std::min(a.pending, b.pending);
  return a;
}

}  // namespace

base::Result<Live> Live::Open(const std::string& dir, base::ByteView passphrase) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier car,
                        carrier::Carrier::Open(std::make_shared<carrier::FS>(dir), passphrase));
  return Adopt(std::move(car));
}

base::Result<Live> Live::Adopt(carrier::Carrier car) {
  // The references first: what they name was stored before they moved, so
  // the ledger loaded at them is whole, and a move made after this read is
  // seen by the next Refresh.
  VELT_ASSIGN_OR_RETURN(Refs refs, car.Refs());
  VELT_ASSIGN_OR_RETURN(ledger::Ledger led, LoadAt(car, refs));
  return Live(std::move(car), std::move(led), std::move(refs));
}

ledger::Counts Live::Stored() const {
  ledger::Counts offered;
  auto count = [&](const frame::ID& id) {
    switch (led_.StateOf(id)) {
      case ledger::State::kAccepted:
        ++offered.accepted;
        break;
      case ledger::State::kRejected:
        ++offered.rejected;
        break;
      case ledger::State::kPending:
        ++offered.pending;
        break;
    }
  };
  for (const auto& [id, raw] : unstored_) {
    count(id);
  }
  for (const frame::ID& id : rejected_) {
    count(id);
  }
  return minus(led_.Tally(), offered);
}

base::Error Live::Refresh() {
  VELT_ASSIGN_OR_RETURN(Refs now, car_.Refs());
  if (stale_ || !unstored_.empty() || !rejected_.empty()) {
    // Events offered here are in memory only; a ledger holding them is
    // loaded afresh when the carrier moves, so that it holds what the
    // carrier holds.
    if (!stale_ && now == refs_) {
      return {};
    }
    VELT_ASSIGN_OR_RETURN(ledger::Ledger fresh, LoadAt(car_, now));
    led_ = std::move(fresh);
    unstored_.clear();
    rejected_.clear();
    stale_ = false;
    read_back_ = 0;
    ++full_loads_;
  } else {
    VELT_ASSIGN_OR_RETURN(CaughtUp caught,
                          CatchUp(car_, led_, refs_, now, /*reload=*/false, kReadBackLimit));
    read_back_ = caught.read_back;
    full_loads_ += caught.loaded ? 1 : 0;
  }
  refs_ = std::move(now);
  return {};
}

base::Result<carrier::Carrier::WriteLock> Live::Lock() {
  bool nested = car_.Locked();
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, car_.Lock());
  // Held already, nobody else moved anything since.
  if (!nested) {
    VELT_TRY(Refresh());
  }
  return held;
}

base::Result<carrier::Carrier::WriteLock> Live::Lock(base::Fd taken) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, car_.Lock(std::move(taken)));
  VELT_TRY(Refresh());
  return held;
}

std::vector<frame::ID> Live::BranchHead(const std::string& branch) const {
  auto it = refs_.find(branch);
  return {it == refs_.end() ? led_.Genesis() : it->second};
}

base::Result<Signer> Live::ChooseSigner(const Wanted& wanted) const {
  return session::ChooseSigner(car_, led_.Root(), wanted);
}

base::Result<Recorded> Live::Build(const Signer& by, Draft& draft) {
  if (!draft.branch.empty()) {
    VELT_TRY(carrier::CheckBranchName(draft.branch));
  }
  if (draft.parents.empty()) {
    draft.parents = BranchHead(draft.branch);
  }
  oracle::Observation seen = oracle::Observe(oracle::Default());
  event::Event e;
  e.carrier = car_.Anchor();
  e.parents = std::move(draft.parents);
  e.authority = by.authority;
  e.address = std::move(draft.address);
  e.verb = std::move(draft.verb);
  e.payload = std::move(draft.payload);
  e.attest = std::move(seen.attest);
  VELT_ASSIGN_OR_RETURN(event::Signed signed_event, event::SignFresh(std::move(e), by.key.view()));
  return Recorded{std::move(signed_event), std::move(seen.warnings)};
}

base::Result<Recorded> Live::Record(const Signer& by, Draft draft) {
  if (!draft.branch.empty()) {
    VELT_TRY(carrier::CheckBranchName(draft.branch));
  }
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, Lock());
  VELT_ASSIGN_OR_RETURN(Recorded made, Build(by, draft));
  VELT_TRY(Commit(made.event, draft.branch));
  return made;
}

base::Error Live::Commit(const event::Signed& signed_event, const std::string& branch) {
  if (!branch.empty()) {
    VELT_TRY(carrier::CheckBranchName(branch));
  }
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, Lock());
  // Signed here or verified on arrival: the ledger takes it as parsed.
  ledger::Ledger::Added added = led_.Adopt(signed_event);
  if (added.err) {
    return added.err;
  }
  if (added.state != ledger::State::kAccepted) {
    return refuse(signed_event.id, added.state, signed_event.raw);
  }
  VELT_TRY(store(signed_event.raw));
  if (!branch.empty()) {
    VELT_TRY(SetRef(branch, signed_event.id));
  }
  return {};
}

base::Error Live::Offer(event::Signed signed_event) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, Lock());
  const frame::ID id = signed_event.id;
  base::Bytes raw = signed_event.raw;
  ledger::Ledger::Added added = led_.Adopt(std::move(signed_event));
  if (added.err) {
    return added.err;
  }
  if (added.state != ledger::State::kAccepted) {
    return refuse(id, added.state, raw);
  }
  return store(raw);
}

base::Error Live::refuse(const frame::ID& id, ledger::State state, base::ByteView raw) {
  if (state == ledger::State::kPending) {
    unstored_.emplace(id, base::Bytes(raw.begin(), raw.end()));
  } else {
    rejected_.insert(id);
  }
  // The clause saying why wraps the kind, and the message ends with it.
  const bool rejected = state == ledger::State::kRejected;
  std::string why(rejected ? ledger::String(led_.WhyRejected(id)) : "an ancestor has not arrived");
  std::string message = fmt::format("event {}; not stored", ledger::String(state));
  if (why.empty()) {
    return base::Error::Wrap(rejected ? kRejected : kPending, message);
  }
  return base::Error::Wrap(base::Error::Wrap(rejected ? kRejected : kPending, why),
                           message + ": " + why);
}

base::Error Live::store(base::ByteView raw) {
  base::Error err = car_.Put(raw).err;
  // The arrival may have settled events held pending here: they are stored
  // before any reference can name them.
  for (auto it = unstored_.begin(); !err && it != unstored_.end();) {
    if (led_.StateOf(it->first) == ledger::State::kAccepted) {
      err = car_.Put(it->second).err;
      it = err ? it : unstored_.erase(it);
    } else {
      ++it;
    }
  }
  if (err) {
    reload();
  }
  return err;
}

base::Error Live::SetRef(const std::string& name, const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(carrier::Carrier::WriteLock held, Lock());
  if (base::Error err = car_.SetRef(name, id)) {
    reload();
    return err;
  }
  refs_[name] = id;
  return {};
}

void Live::reload() {
  base::Result<Refs> now = car_.Refs();
  base::Result<ledger::Ledger> fresh =
      now.ok() ? LoadAt(car_, *now) : base::Result<ledger::Ledger>(now.error());
  if (!fresh.ok()) {
    // Loaded afresh by the next Refresh, before anything reads it.
    stale_ = true;
    return;
  }
  led_ = std::move(fresh).value();
  refs_ = std::move(now).value();
  unstored_.clear();
  rejected_.clear();
  stale_ = false;
}

void Live::Close() { car_.Close(); }

void Live::CloseForExit() {
  Close();
  // Reachable from here until the process ends, so never reported as lost.
  static ledger::Ledger* kept_until_exit = nullptr;
  delete kept_until_exit;
  kept_until_exit = new ledger::Ledger(std::move(led_));
}

}  // namespace velt::session
