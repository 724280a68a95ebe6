// The event operations: write, append, get, log and announce.
#include <fmt/format.h>

#include <algorithm>

#include "announce/announce.h"
#include "base/quote.h"
#include "daemon/server.h"

namespace velt::daemon {

namespace {

// Optional fields are left out, not sent empty: without a payload there is no "payload" key, and
// without attestations no "attest" key. "parents" is always there, as an empty array when the
// event has none. The author goes out as hex, but the payload and claims go out as Base64.
base::Json eventJSON(const frame::ID& id, const event::Event& e) {
  base::Json j = base::Json::object();
  j["id"] = id.String();
  j["address"] = e.address;
  j["verb"] = e.verb;
  j["author"] = base::Hex(e.author);
  if (!e.payload.empty()) {
    j["payload"] = base::Base64(e.payload);
  }
  base::Json parents = base::Json::array();
  for (const frame::ID& p : e.parents) {
    parents.push_back(p.String());
  }
  j["parents"] = std::move(parents);
  if (!e.attest.empty()) {
    base::Json attest = base::Json::array();
    for (const event::Attestation& a : e.attest) {
      base::Json one = base::Json::object();
      one["oracle"] = a.oracle;
      one["claim"] = base::Base64(a.claim);
      attest.push_back(std::move(one));
    }
    j["attest"] = std::move(attest);
  }
  return j;
}

}  // namespace

// Checks run in the order key, payload, branch, harness verdict, and the first failure is the one
// reported. Record comes last, so a request turned away by a check has recorded nothing.
base::Json Server::write(const Request& r) {
  base::Result<keys::Signer> by = key(r.key);
  if (!by.ok()) {
    return Fail(by.error().Message());
  }
  // The message text is the payload unless an encoded payload came too, which then replaces it
  // whole: message "hi" with payload "eW8=" records "yo".
  base::Bytes payload = base::ToBytes(r.message);
  if (!r.payload.empty()) {
    base::Result<base::Bytes> decoded = base::Unbase64(r.payload);
    if (!decoded.ok()) {
      return Fail("payload: " + decoded.error().Message());
    }
    payload = std::move(decoded).value();
  }
  std::string branch = r.branch.empty() ? "main" : r.branch;
  // A branch that will be refused is refused before anything is made.
  if (base::Error err = carrier::BranchName::Check(branch).error()) {
    return Fail(err.Message());
  }
  std::string verb = r.verb.empty() ? "note" : r.verb;
  // A null result means no bound harness covers the address, and any verb goes on to Record. An
  // omitted verb is judged as "note", since the default is filled in first.
  if (const harness::Bound* h = bound_.For(r.address)) {
    const harness::Covenant& c = h->covenant;
    switch (c.Read(r.address, verb)) {
      case harness::Verdict::kRefused:
        // One verdict, two explanations: at the root the address is at fault whatever the verb,
        // while below it the verb is.
        if (c.AtRoot(r.address)) {
          return Fail(fmt::format(
              "{} is the root of {}, which is the harness itself; its verbs act under it, as at {}",
              base::Quote(r.address), c.name_space, base::Quote(c.name_space + "/\xe2\x80\xa6")));
        }
        return Fail(fmt::format("{} is not a verb {} {} can do", base::Quote(verb), c.name_space,
                                c.version));
      // The reply is ok but has no "id" or "state", because nothing was recorded. A caller must
      // look at "ignored" before it reads "id".
      case harness::Verdict::kIgnored: {
        base::Json reply = base::Json::object();
        reply["ignored"] = true;
        reply["namespace"] = c.name_space;
        reply["version"] = c.version;
        reply["ok"] = true;
        return reply;
      }
      case harness::Verdict::kForRitual:
        return Fail(fmt::format(
            "{} at the root of {} is the receipt ritual's; write it with the intent or outcome "
            "op, not write",
            base::Quote(verb), c.name_space));
      // Both verdicts fall through to Record; being outside the covenant is no ground for refusal.
      case harness::Verdict::kAllowed:
      case harness::Verdict::kOutside:
        break;
    }
  }
  base::Result<session::Recorded> done =
      live_.Record(*by, session::Draft{r.address, verb, std::move(payload), branch, {}});
  if (!done.ok()) {
    return Fail(done.error().Message());
  }
  base::Json reply = base::Json::object();
  reply["id"] = done->event.id.String();
  reply["state"] = "accepted";
  reply["branch"] = branch;
  reply["ok"] = true;
  return reply;
}

base::Json Server::append(const std::string& raw) {
  base::Result<base::Bytes> bytes = base::Unhex(raw);
  if (!bytes.ok()) {
    return Fail("raw: " + bytes.error().Message());
  }
  // The signature is verified here, once; what does not parse is never held.
  base::Result<event::Signed> parsed = event::Parse(*bytes);
  if (!parsed.ok()) {
    return Fail(parsed.error().Message());
  }
  // Copied out now, because the next statement moves from `parsed` and the reply still needs the
  // id.
  frame::ID id = parsed->id;
  if (base::Error err = live_.Offer(std::move(parsed).value())) {
    return Fail(err.Message());
  }
  if (base::Error err = live_.NameHeads("delivered")) {
    return Fail(err.Message());
  }
  base::Json reply = base::Json::object();
  reply["id"] = id.String();
  reply["state"] = "accepted";
  reply["ok"] = true;
  return reply;
}

base::Json Server::get(const std::string& text) {
  base::Result<frame::ID> id = frame::ParseID(text);
  if (!id.ok()) {
    return Fail(id.error().Message());
  }
  // The body is tried first, and the ledger is asked only to explain a failure: an id it has gives
  // the read error itself, one held earlier gives the recovery hint, and any other is "not found".
  base::Result<event::Signed> s = body(*id);
  if (!s.ok()) {
    if (live_.led().Has(*id)) {
      return Fail(s.error().Message());
    }
    if (live_.HeldOnce(*id)) {
      return Fail(
          "missing: held here once, gone since (its file removed or damaged); take it back from "
          "a copy with velt recover");
    }
    return Fail("not found");
  }
  base::Json reply = base::Json::object();
  reply["id"] = id->String();
  reply["raw"] = base::Hex(s->raw);
  // Events are not filtered by state here, so a caller must read this field rather than take a
  // returned body as accepted.
  reply["state"] = std::string(ledger::String(live_.led().StateOf(*id)));
  reply["ok"] = true;
  return reply;
}

// Gives the last `limit` events in ledger order; zero or a negative limit gives them all. With 10
// events and limit 3, `from` is 7 and entries 7, 8 and 9 are sent.
base::Json Server::log(int64_t limit) {
  const std::vector<frame::ID>& order = live_.led().Order();
  size_t from = 0;
  // Without the first test, a limit of 0 would give an empty list instead of the whole log. The
  // second keeps the subtraction from wrapping when the limit exceeds the number of events.
  if (limit > 0 && static_cast<size_t>(limit) < order.size()) {
    from = order.size() - static_cast<size_t>(limit);
  }
  base::Json events = base::Json::array();
  for (size_t i = from; i < order.size(); ++i) {
    base::Result<event::Signed> s = body(order[i]);
    // One unreadable body fails the whole request, so a reply that is ok has no gaps in its range.
    if (!s.ok()) {
      return Fail(s.error().Message());
    }
    events.push_back(eventJSON(order[i], s->event));
  }
  base::Json reply = base::Json::object();
  reply["events"] = std::move(events);
  reply["ok"] = true;
  return reply;
}

base::Json Server::announce() {
  std::vector<frame::ID> heads = live_.led().Heads();
  // Must come before the uses of heads[0] below. With several heads, just the first is announced.
  if (heads.empty()) {
    return Fail("no heads");
  }
  announce::Announcement a = announce::New(live_.led().Genesis(), heads[0],
                                           static_cast<int64_t>(live_.led().Tally().accepted),
                                           std::string(live_.led().Find(heads[0])->address));
  base::Result<base::Bytes> bytes = a.Encode();
  if (!bytes.ok()) {
    return Fail(bytes.error().Message());
  }
  base::Json reply = base::Json::object();
  reply["announcement"] = base::Hex(*bytes);
  // Counts the encoded bytes, not the hex digits: a 100-byte encoding gives 100 here and 200
  // digits in "announcement".
  reply["bytes"] = bytes->size();
  reply["text"] = a.String();
  reply["ok"] = true;
  return reply;
}

}  // namespace velt::daemon
