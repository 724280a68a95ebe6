// The harness operations: bind, bound and answer.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_set>

#include "answer/answer.h"
#include "base/quote.h"
#include "daemon/server.h"
#include "receipt/receipt.h"

namespace velt::daemon {

namespace {

// Shared by bind and bound, so both describe a harness in the same shape. "mayResend" is worked
// out by the effects on each call; the other fields are copied as they are held.
base::Json harnessJSON(const harness::Bound& b) {
  base::Json j = base::Json::object();
  j["namespace"] = b.covenant.name_space;
  j["version"] = b.covenant.version;
  base::Json can = base::Json::array();
  for (const std::string& verb : b.covenant.can) {
    can.push_back(verb);
  }
  j["can"] = std::move(can);
  j["unknown"] = b.covenant.unknown;
  j["repeat"] = b.effects.repeat;
  j["retry"] = b.effects.retry;
  j["compensate"] = b.effects.compensate;
  j["ending"] = b.effects.ending;
  j["mayResend"] = b.effects.MayResend();
  return j;
}

// The daemon's ground: its current ledger, its bodies read through `read`.
class LedgerGround : public answer::Ground {
 public:
  using Read = std::function<base::Result<event::Signed>(const frame::ID&)>;
  // The grants are copied into a set once, while the ledger is kept by reference. The ground must
  // therefore not outlive the ledger, and grants made after construction are not seen by Grants.
  LedgerGround(const ledger::Ledger& led, Read read) : led_(led), read_(std::move(read)) {
    std::vector<frame::ID> grants = led.ActiveGrants();
    grants_.insert(grants.begin(), grants.end());
  }
  frame::ID Anchor() const override { return led_.Genesis(); }
  bool Grants(const frame::ID& id) const override { return grants_.contains(id); }
  bool Holds(const frame::ID& id) const override {
    return led_.StateOf(id) == ledger::State::kAccepted;
  }
  bool Opened(const frame::ID& id) const override {
    // Tested first so that no body is read for an event the ledger has not accepted. A body that
    // cannot be read counts as not opened, not as an error.
    if (!Holds(id)) {
      return false;
    }
    base::Result<event::Signed> s = read_(id);
    return s.ok() && receipt::Concerns(s->event, "") == receipt::kIntentVerb;
  }

 private:
  const ledger::Ledger& led_;
  Read read_;
  std::unordered_set<frame::ID> grants_;
};

}  // namespace

base::Json Server::bind(const Request& r) {
  // Both are filled by position, so a change in the order of their fields must be matched here; a
  // swap of two fields of the same type would still compile.
  harness::Covenant covenant{r.name_space, r.version, r.can, r.unknown};
  harness::Effects effects{r.repeat, r.retry, r.compensate, r.ending};
  if (base::Error err = bound_.Bind(covenant, effects)) {
    return Fail(err.Message());
  }
  // Answers with what is now held, not with the request. The dereference relies on a successful
  // Bind making the namespace findable.
  base::Json reply = harnessJSON(*bound_.For(r.name_space));
  reply["ok"] = true;
  return reply;
}

base::Json Server::bound() {
  base::Json list = base::Json::array();
  for (const harness::Bound& b : bound_.All()) {
    list.push_back(harnessJSON(b));
  }
  base::Json reply = base::Json::object();
  reply["harnesses"] = std::move(list);
  reply["ok"] = true;
  return reply;
}

// Turns the request's texts into ids, then has Check judge the result; nothing is recorded. "ok"
// says the answer could be judged and "sound" how it fared, so an unsound answer still gets ok.
base::Json Server::answer(const Request& r) {
  if (!r.name_space.empty() && bound_.For(r.name_space) == nullptr) {
    return Fail(fmt::format("{} is not a harness bound here", base::Quote(r.name_space)));
  }
  answer::Answer a;
  if (!r.anchor.empty()) {
    base::Result<frame::ID> anchor = frame::ParseID(r.anchor);
    if (!anchor.ok()) {
      return Fail("anchor: " + anchor.error().Message());
    }
    a.anchor = *anchor;
  }
  for (size_t i = 0; i < r.claims.size(); ++i) {
    answer::Claim claim{r.claims[i].saying, {}};
    for (const std::string& from : r.claims[i].from) {
      base::Result<frame::ID> id = frame::ParseID(from);
      if (!id.ok()) {
        // Claims and acts are numbered from 0 in messages: the third claim is "claim 2".
        return Fail(fmt::format("claim {}: {}", i, id.error().Message()));
      }
      claim.from.push_back(*id);
    }
    a.claims.push_back(std::move(claim));
  }
  for (size_t k = 0; k < r.acts.size(); ++k) {
    const ActIn& in = r.acts[k];
    answer::Act act{in.doing, {}, {}};
    for (auto [text, out, what] : {std::tuple{&in.authority, &act.authority, "authority"},
                                   std::tuple{&in.receipt, &act.receipt, "receipt"}}) {
      // A missing authority or receipt leaves the act's field as it was built, for Check to weigh,
      // rather than failing as a malformed id. `out` points into `act`, so `act` is moved only
      // after this loop.
      if (text->empty()) {
        continue;
      }
      base::Result<frame::ID> id = frame::ParseID(*text);
      if (!id.ok()) {
        return Fail(fmt::format("act {} {}: {}", k, what, id.error().Message()));
      }
      *out = *id;
    }
    a.acts.push_back(std::move(act));
  }
  // Called by the check below, while the lock is still held.
  LedgerGround ground(live_.led(), [this](const frame::ID& id) REQUIRES(mu_) { return body(id); });
  // A plain pointer to a local: Check has to run before this function returns.
  a.ground = &ground;
  std::vector<base::Error> owed = a.Check();
  base::Json reply = base::Json::object();
  reply["sound"] = owed.empty();
  if (!owed.empty()) {
    base::Json list = base::Json::array();
    for (const base::Error& e : owed) {
      list.push_back(e.Message());
    }
    reply["owed"] = std::move(list);
  }
  // The ledger's own genesis, whatever anchor the request named, so a caller can compare the two.
  reply["anchor"] = live_.led().Genesis().String();
  reply["ok"] = true;
  return reply;
}

}  // namespace velt::daemon
