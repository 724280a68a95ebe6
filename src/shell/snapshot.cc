/*
 * Turns a session into the plain values the full screen draws. state() fills in everything but the
 * events; take() adds the newest window of them and remembers the order's size and a mark of what
 * was shown. window() pages back through the order up to that size, and moved() compares a fresh
 * mark with the remembered one. take() has to come first: until then the remembered size is 0 and
 * a window is empty.
 */
#include "shell/snapshot.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "covenant/covenant.h"
#include "event/grant.h"
#include "shell/sentences.h"
#include "size/size.h"
#include "vault/room.h"

namespace velt::shell {

namespace {

constexpr std::string_view kOwner = "the ledger's own owner";
constexpr std::string_view kWholeLedger = "(the whole ledger)";

std::string scopeText(const std::string& scope) {
  return scope.empty() ? std::string(kWholeLedger) : scope;
}

// The events of the first `total` of the ledger's order after their `from`
// newest, newest first, at most kShownEvents.
std::vector<EventItem> events(vault::Session& s, const vault::OpenLedger& l, size_t total,
                              size_t from) {
  const ledger::Ledger& led = l.s.led();
  std::vector<EventItem> out;
  // k is one past the place read, so it can count down to place 0 without an unsigned wrap, and a
  // `from` beyond the order gives an empty list. With total 45 and from 10, k starts at 35 and the
  // first event read is At(34).
  for (size_t k = total > from ? total - from : 0; k > 0 && out.size() < kShownEvents; --k) {
    const frame::ID id = led.At(k - 1).id;
    base::Result<event::Signed> e = led.Body(id);
    // An event whose body cannot be read takes up none of the kShownEvents places; the loop goes
    // on to an older one.
    if (!e.ok()) {
      continue;
    }
    const event::Event& ev = e->event;
    out.push_back(EventItem{id.Short(), "accepted", ev.verb, ev.address, describePayload(s, l, ev),
                            ev.parents.empty() ? std::string() : ev.parents.front().Short(),
                            ev.authority ? ev.authority->Short() : std::string(kOwner)});
  }
  return out;
}

void draft(vault::Session& s, vault::OpenLedger& l, Model& m) {
  // The draft shows on the ledger it was made for; with another one current, m.draft stays unset.
  if (s.drafted.empty() || s.draft_ledger != l.name) {
    return;
  }
  base::Result<keys::Signer> by = l.signer();
  std::string authority = by.ok() && by->authority ? by->authority->Short() : std::string(kOwner);
  base::Result<working::DraftPreview> p = s.work.Preview(s.drafted, l.branchHead(), authority);
  if (!p.ok()) {
    return;
  }
  m.draft =
      DraftItem{s.draft_line, p->address,
                p->verb,      p->payload_bytes,
                authority,    p->parents.empty() ? std::string() : p->parents.front().Short()};
}

// Everything but the events.
Model state(vault::Session& s) {
  Model m;
  m.vault = s.vault;
  vault::OpenLedger* l = s.current;
  if (l == nullptr) {
    return m;
  }
  const ledger::Ledger& led = l->s.led();
  m.ledger = l->name;
  m.anchor = led.Genesis().Short();
  std::vector<frame::ID> heads = led.Heads();
  m.heads = heads.size();
  m.head = heads.empty() ? "" : heads.front().Short();
  m.custody = l->signer().ok() ? "warm" : "cold";
  m.open = true;
  // The reserved room is written in the genesis message. Without one the folder is not measured,
  // and `reserved` and `used` stay as they were made.
  if (base::Result<event::Signed> genesis = led.Body(led.Genesis()); genesis.ok()) {
    if (int64_t reserved = reservation(base::AsText(genesis->event.payload)); reserved > 0) {
      int64_t used = vault::usedBy(l->dir);
      m.reserved = size::Write(reserved);
      m.used = size::Write(used);
      m.past_reservation = used > reserved;
    }
  }
  ledger::Counts c = l->counts();
  m.accepted = c.accepted;
  m.rejected = c.rejected;
  m.pending = c.pending;
  session::Absence absent = l->s.Absent();
  m.missing = absent.missing.size();
  m.waiting = absent.waiting.size();
  draft(s, *l, m);
  for (const frame::ID& id : led.ActiveGrants()) {
    const event::Grant* g = led.GrantOf(id);
    if (g == nullptr) {
      continue;
    }
    std::string verbs;
    for (const std::string& v : g->verbs) {
      verbs += (verbs.empty() ? "" : ", ") + v;
    }
    m.authority.push_back(
        AuthorityItem{id.Short(), shortKey(g->subject), scopeText(g->scope), "may " + verbs});
  }
  for (const covenant::Covenant& cov : covenant::ActiveAt(led)) {
    m.disclosure.push_back(
        AuthorityItem{cov.id.Short(), shortKey(cov.subject), scopeText(cov.scope), "may receive"});
  }
  return m;
}

}  // namespace

std::string shortKey(base::ByteView key) {
  if (key.size() > 3) {
    return base::Hex(key.first(4)) + "…";
  }
  return base::Hex(key);
}

int64_t reservation(std::string_view message) {
  // Starting at the first line break passes over the first line, so a message of one line reserves
  // nothing.
  size_t at = message.find('\n');
  while (at != std::string_view::npos) {
    size_t end = message.find('\n', at + 1);
    std::string_view line =
        base::TrimSpace(message.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
    if (line.starts_with("reserving ")) {
      // A size that does not parse, or is 0, does not end the search: in "x\nreserving
      // lots\nreserving 1K" the third line gives 1024.
      if (base::Result<int64_t> n = size::Parse(line.substr(10)); n.ok() && *n > 0) {
        return *n;
      }
    }
    at = end;
  }
  return 0;
}

Model snapshot(vault::Session& s) { return Snapshots(s).take(); }

Snapshots::Mark Snapshots::mark() const {
  const vault::OpenLedger* l = s_.current;
  // No ledger gives the same empty Mark that shown_ starts as, so nothing open compares equal to
  // nothing open.
  if (l == nullptr) {
    return {};
  }
  // What goes missing or arrives moves the counts or the heads too.
  ledger::Counts c = l->counts();
  return Mark{l, l->s.refs(), {c.accepted, c.rejected, c.pending}, l->s.led().Heads()};
}

bool Snapshots::moved() {
  // The screen shows the current ledger; the next sentence brings the
  // others up to date.
  if (s_.current != nullptr) {
    // Refresh changes the ledger but neither shown_ nor total_, so a change found here is still
    // reported by later calls until take().
    std::ignore = s_.current->s.Refresh();
  }
  return mark() != shown_;
}

Model Snapshots::take() {
  shown_ = mark();
  Model m = state(s_);
  total_ = 0;
  if (s_.current != nullptr) {
    // Set before window(0), which reads no further than total_.
    total_ = s_.current->s.led().OrderSize();
    m.events = window(0);
    m.events_total = total_;
  }
  return m;
}

std::vector<EventItem> Snapshots::window(size_t from) const {
  if (s_.current == nullptr) {
    return {};
  }
  // The smaller size keeps the places read within the order if the current ledger now holds fewer
  // events than the snapshot counted.
  return events(s_, *s_.current, std::min(total_, s_.current->s.led().OrderSize()), from);
}

}  // namespace velt::shell
