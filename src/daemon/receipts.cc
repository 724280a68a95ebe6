// The receipt operations: intent, outcome and receipts, with the keeper the
// daemon gives the ritual.
#include <fmt/format.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "canon/canon.h"
#include "daemon/server.h"
#include "receipt/receipt.h"

namespace velt::daemon {

// Signs with a key of the carrier, chains each receipt onto a branch and
// walks the ledger's accepted events. A keeper without a key only walks.
class Keeper : public receipt::Keeper {
 public:
  Keeper(Server& s, std::optional<keys::Signer> by, std::string branch)
      : s_(s), by_(std::move(by)), branch_(std::move(branch)) {}

  // Walks in the ledger's order. A visitor that returns false ends the walk without an error,
  // while a body that cannot be read ends it with one. Bodies come through Server::body, which
  // notes the first failed read so that Server::run can mend the ledger and, for an operation that
  // does not record, dispatch it again.
  base::Error Each(const std::function<bool(const frame::ID&, const event::Event&)>& visit)
      REQUIRES(s_.mu_) override {
    const ledger::Ledger& led = s_.live_.led();
    for (const frame::ID& id : led.Order()) {
      // The verb comes from the ledger's own entry, so the body is read only for intents and
      // outcomes.
      std::string_view verb = led.Find(id)->verb;
      if (verb != receipt::kIntentVerb && verb != receipt::kOutcomeVerb) {
        continue;
      }
      VELT_ASSIGN_OR_RETURN(event::Signed s, s_.body(id));
      if (!visit(id, s.event)) {
        break;
      }
    }
    return {};
  }

  // An event that is not accepted gives an empty optional, not an error; an error means that an
  // accepted event's body could not be read.
  base::Result<std::optional<event::Event>> Find(const frame::ID& id) REQUIRES(s_.mu_) override {
    const ledger::Ledger& led = s_.live_.led();
    if (led.StateOf(id) != ledger::State::kAccepted) {
      return std::optional<event::Event>();
    }
    VELT_ASSIGN_OR_RETURN(event::Signed s, s_.body(id));
    return std::optional<event::Event>(std::move(s.event));
  }

  base::Result<frame::ID> Record(event::Event e) REQUIRES(s_.mu_) override {
    if (!by_.has_value()) {
      return base::Error::New("a receipt is recorded with a key");
    }
    // The branch name comes from the request as sent, so it is checked before its heads are looked
    // up.
    VELT_TRY(carrier::BranchName::Check(branch_).error());
    // The branch's heads come first, then those parents of the event not already among them: heads
    // [A] and parents [A, B] give [A, B]. The merged list replaces the event's own parents in the
    // draft.
    std::vector<frame::ID> parents = s_.live_.BranchHead(branch_);
    for (const frame::ID& p : e.parents) {
      if (std::find(parents.begin(), parents.end(), p) == parents.end()) {
        parents.push_back(p);
      }
    }
    VELT_ASSIGN_OR_RETURN(
        session::Recorded done,
        s_.live_.Record(*by_, session::Draft{std::move(e.address), std::move(e.verb),
                                             std::move(e.payload), branch_, std::move(parents)}));
    return done.event.id;
  }

 private:
  // Not owned. The methods read the server's live state, so a keeper is used only while mu_ is
  // held, as it is throughout Server::run.
  Server& s_;
  std::optional<keys::Signer> by_;
  std::string branch_;
};

namespace {

base::Json witnessJSON(const receipt::Witness& w) {
  base::Json j = base::Json::object();
  j["origin"] = w.origin;
  j["authority"] = w.authority;
  j["audience"] = w.audience;
  j["state"] = w.state;
  j["wayBack"] = w.way_back;
  return j;
}

receipt::Witness fromRequest(const WitnessIn& in) {
  // The members are filled by position: the empty string takes the fourth place, for which the
  // request has no field.
  return receipt::Witness{in.origin, in.authority, in.audience, "", in.state, in.way_back};
}

}  // namespace

namespace {

// The refusals every receipt operation shares after the envelope: the
// request read again as a receipt request, with an address.
base::Result<ReceiptRequest> readReceipt(std::string_view line) {
  base::Result<ReceiptRequest> r = DecodeReceiptRequest(line);
  if (!r.ok()) {
    return base::Wrapf(r.error(), "bad request: {}");
  }
  // Trimming serves this test only; an address with spaces around it goes on as it was sent.
  if (base::TrimSpace(r->address).empty()) {
    return base::Error::New("a receipt is written at an address; name one");
  }
  return r;
}

// The refusals of a recording receipt operation, in order: read-only,
// signing disabled, the request, its address, an address under a harness's
// root (where only the harness's own verbs act).
base::Result<ReceiptRequest> mayRecord(const Options& opts, const harness::Register& bound,
                                       std::string_view line, std::string_view verb) {
  // Handle takes no carrier lock for an intent or outcome under either of these two options. Both
  // must be refused here, or the event would be recorded without that lock.
  if (opts.read_only) {
    return base::Error::New("read-only");
  }
  if (!opts.allow_sign) {
    return base::Error::New("signing disabled; a receipt is two signed events");
  }
  VELT_ASSIGN_OR_RETURN(ReceiptRequest r, readReceipt(line));
  // Null means no harness is bound over the address, which then passes; otherwise only a refused
  // verdict stops the request.
  const harness::Bound* h = bound.For(r.address);
  if (h != nullptr && h->covenant.Read(r.address, verb) == harness::Verdict::kRefused) {
    return base::Errorf(
        "a receipt for {} is written at {}, its root, and nowhere under it; {} is where its verbs "
        "act",
        h->covenant.name_space, base::Quote(h->covenant.name_space), base::Quote(r.address));
  }
  return r;
}

}  // namespace

base::Json Server::intent(std::string_view line) {
  base::Result<ReceiptRequest> r = mayRecord(opts_, bound_, line, receipt::kIntentVerb);
  if (!r.ok()) {
    return Fail(r.error().Message());
  }
  base::Result<keys::Signer> by = key(r->key);
  if (!by.ok()) {
    return Fail(by.error().Message());
  }
  // The default is settled here so that the keeper and the reply name the same branch.
  std::string branch = r->branch.empty() ? "main" : r->branch;
  Keeper keeper(*this, std::move(by).value(), branch);
  receipt::Ritual ritual(r->address, keeper);
  base::Result<frame::ID> id = ritual.Open(receipt::Intent{"", r->doing, fromRequest(r->witness)});
  if (!id.ok()) {
    return Fail(id.error().Message());
  }
  base::Json reply = base::Json::object();
  reply["id"] = id->String();
  reply["address"] = r->address;
  reply["branch"] = branch;
  reply["ok"] = true;
  return reply;
}

base::Json Server::outcome(std::string_view line) {
  base::Result<ReceiptRequest> r = mayRecord(opts_, bound_, line, receipt::kOutcomeVerb);
  if (!r.ok()) {
    return Fail(r.error().Message());
  }
  // Parsed before a key is chosen, so a malformed id is reported even when the key is wrong too.
  base::Result<frame::ID> intent = frame::ParseID(r->intent);
  if (!intent.ok()) {
    return Fail("intent: " + intent.error().Message());
  }
  base::Result<keys::Signer> by = key(r->key);
  if (!by.ok()) {
    return Fail(by.error().Message());
  }
  std::string branch = r->branch.empty() ? "main" : r->branch;
  Keeper keeper(*this, std::move(by).value(), branch);
  receipt::Ritual ritual(r->address, keeper);
  base::Result<frame::ID> id = ritual.Close(
      *intent, receipt::Result{"", r->outcome, r->saying, fromRequest(r->witness), r->once});
  if (!id.ok()) {
    return Fail(id.error().Message());
  }
  base::Json reply = base::Json::object();
  reply["id"] = id->String();
  reply["intent"] = intent->String();
  reply["outcome"] = r->outcome;
  reply["address"] = r->address;
  reply["branch"] = branch;
  reply["ok"] = true;
  return reply;
}

base::Json Server::receipts(std::string_view line) {
  base::Result<ReceiptRequest> r = readReceipt(line);
  if (!r.ok()) {
    return Fail(r.error().Message());
  }
  // Only a walk is needed, so there is no signer; the empty branch is never used, since Record
  // refuses for want of a key first.
  Keeper keeper(*this, std::nullopt, "");
  receipt::Ritual ritual(r->address, keeper);
  base::Result<std::vector<frame::ID>> open = ritual.Unanswered();
  if (!open.ok()) {
    return Fail(open.error().Message());
  }
  base::Json list = base::Json::array();
  for (const frame::ID& id : *open) {
    base::Json one = base::Json::object();
    one["id"] = id.String();
    // An intent whose body cannot be read stays in the list with its id alone. The failure is also
    // noted by body, so if mending succeeds the whole list is built again.
    if (base::Result<event::Signed> s = body(id); s.ok()) {
      one["address"] = s->event.address;
      receipt::Intent intent;
      // A payload that does not decode spoils only its own entry, which carries the reason in
      // place of doing and witness.
      if (base::Error err = canon::Strict(base::AsText(s->event.payload), &intent)) {
        one["unreadable"] = err.Message();
      } else {
        one["doing"] = intent.doing;
        one["witness"] = witnessJSON(intent.witness);
      }
    }
    list.push_back(std::move(one));
  }
  base::Json reply = base::Json::object();
  reply["address"] = r->address;
  reply["open"] = std::move(list);
  reply["ok"] = true;
  return reply;
}

}  // namespace velt::daemon
