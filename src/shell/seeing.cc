// The sentences that only look: what is at an address, what holds some
// words, the ledger and its heads, the vault's ledgers and seats, the grants
// and openings alive.
#include <fmt/format.h>

#include "base/bytes.h"
#include "covenant/covenant.h"
#include "event/grant.h"
#include "event/names.h"
#include "ops/heads.h"
#include "query/listing.h"
#include "shell/count.h"
#include "shell/sentences.h"
#include "term/escape.h"
#include "vault/vault.h"
#include "when/when.h"

namespace velt::shell {

namespace {

// The most events "find" lists.
constexpr size_t kFound = 40;

// Shows at most the first four bytes, so a 32-byte key becomes 8 hex digits. The minimum keeps a
// shorter key within its range, and an empty key gives empty text.
std::string shortHex(base::ByteView key) {
  return base::Hex(key.subspan(0, std::min<size_t>(4, key.size())));
}

}  // namespace

// Lists the events at one address in the order Select returns them, then their number. Select
// gives only ids and a few facts, so each body is read from the ledger for its payload.
base::Result<std::string> readAddress(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  const std::string& at = sentence.address;
  std::string lines;
  size_t matches = 0;
  const ledger::Ledger& led = l->s.led();
  query::Filter filter;
  filter.address = at;
  VELT_ASSIGN_OR_RETURN(std::vector<query::Listed> found, query::Select(led, filter));
  for (const query::Listed& listed : found) {
    // A body that cannot be read ends the sentence with its error instead of being skipped.
    // execute offers that error to Mend and may call this again from the start, which is harmless
    // because the lines are gathered locally.
    VELT_ASSIGN_OR_RETURN(event::Signed body, led.Body(listed.id));
    const event::Event& e = body.event;
    ++matches;
    lines += fmt::format("— {} ({}): {}\n", term::Escape(e.address), listed.id.Short(),
                         describePayload(s, *l, e));
  }
  // Noted before the empty case too, so that a person told there is nothing here also hears that
  // events are absent.
  noteAbsent(s, *l);
  if (matches == 0) {
    return fmt::format("there is nothing at {}.", term::Escape(at));
  }
  return lines + fmt::format("{} at {}.", countOf(matches, "event"), term::Escape(at));
}

// "find {text}": the events whose readable payload holds the text, with
// the time each carries, the newest kFound of them. The search goes back
// from the newest event only until one more than those is found, so that
// what it costs follows what it shows: more than kFound are not counted.
base::Result<std::string> findText(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  query::Filter filter;
  filter.text = sentence.text;
  // One more than is shown, which is enough to tell "exactly 40" from "more than 40" without
  // searching further.
  filter.limit = kFound + 1;
  VELT_ASSIGN_OR_RETURN(std::vector<query::Listed> found, query::Select(l->s.led(), filter));
  const std::string shown = term::Escape(sentence.text);
  noteAbsent(s, *l);
  if (found.empty()) {
    return fmt::format("nothing in this ledger says \"{}\".", shown);
  }
  const bool more = found.size() > kFound;
  std::string lines;
  if (more) {
    // The oldest match is at the front. With 41 found it is dropped and the newest 40 remain,
    // listed from older to newer.
    found.erase(found.begin());
    lines += "(more before these)\n";
  }
  for (size_t i = 0; i < found.size(); ++i) {
    const query::Listed& at = found[i];
    VELT_ASSIGN_OR_RETURN(event::Signed body, l->s.led().Body(at.id));
    const event::Event& e = body.event;
    // An event need not carry a time, so one without it is still listed.
    lines += fmt::format("— {} · {} ({}): {}\n", at.time ? when::Shown(*at.time) : "no date",
                         term::Escape(e.address), at.id.Short(), describePayload(s, *l, e));
  }
  if (more) {
    return lines + fmt::format("\"{}\" is in more than {}.", shown, countOf(kFound, "event"));
  }
  return lines + fmt::format("\"{}\" is in {}.", shown, countOf(found.size(), "event"));
}

// Sums up the current ledger. Rejected events make the whole sentence a refusal, while pending,
// absent and unjoined ones are only noted beside the reply.
base::Result<std::string> seeLedger(vault::Session& s, const Sentence&) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  ledger::Counts c = l->counts();
  // Tested first, so a refusal goes out without any of the notes below.
  if (c.rejected > 0) {
    return base::Errorf("{} in the ledger rejected; the verify did not pass",
                        countOf(c.rejected, "event"));
  }
  if (c.pending > 0) {
    s.notes(fmt::format("({} waiting on ancestors — not arrived, not absent)\n",
                        countOf(c.pending, "event")));
  }
  noteAbsent(s, *l);
  // The census tells apart heads copied beside a branch and heads that belong to none. This
  // sentence only reports them; joining is left to the next write.
  ops::HeadCensus census = ops::Census(l->s);
  // Heads a sync engine kept beside a branch, from another device.
  for (const auto& [branch, heads] : census.copied) {
    s.notes(fmt::format(
        "({} of {} from another device, in a sync engine's copy; the next write joins {})\n",
        countOf(heads, "head"), term::Escape(branch), heads == 1 ? "it" : "them"));
  }
  if (census.unnamed > 0) {
    s.notes(fmt::format(
        "({} found with no branch — from another device or process; the next write joins "
        "them)\n",
        countOf(census.unnamed, "head")));
  }
  // "All verified" can be said because a rejected event has already returned above; the number
  // leaves out the pending ones.
  return fmt::format("{}, {}, all verified.", countOf(c.accepted, "event"),
                     countOf(l->s.led().Heads().size(), "head"));
}

// Lists what is in the ledgers folder and then the seats. It does not ask for a current ledger,
// and one entry that fails gets a line of its own without ending the list. execute skips its usual
// catch-up for this sentence, so open ledgers are refreshed here.
base::Result<std::string> seeLedgers(vault::Session& s, const Sentence&) {
  std::vector<vault::LedgerEntry> entries = vault::ledgerEntries(s.vault);
  if (entries.empty() && s.mount.empty()) {
    return std::string("there is no ledger.");
  }
  std::string out;
  // Shared by ledgers already open and those read just for the list, so both look alike. `shown`
  // must arrive escaped.
  auto line = [](const std::string& shown, const ledger::Ledger& led, bool warm) {
    return fmt::format("— {} · anchor {} · {} · {} · {}\n", shown, led.Genesis().Short(),
                       countOf(led.Tally().accepted, "event"), countOf(led.Heads().size(), "head"),
                       warm ? "warm" : "cold");
  };
  for (const vault::LedgerEntry& entry : entries) {
    const std::string& name = entry.name;
    if (entry.kind != vault::LedgerEntry::Kind::kCarrier) {
      out += "— " + notALedger(entry) + "\n";
      continue;
    }
    std::string shown = term::Escape(name);
    // An open ledger is brought up to date from what moved, never opened
    // again.
    if (auto it = s.open.find(name); it != s.open.end() && !it->second->s.Refresh()) {
      // A ledger is warm when its keyring holds a key named "root". Reaching this line means
      // Refresh returned no error.
      out +=
          line(shown, it->second->s.led(), it->second->s.car().keyring().Get("root").has_value());
      continue;
    }
    // Taken for a ledger that is not open, and also for an open one whose Refresh failed.
    base::Result<carrier::Carrier> car = s.openCarrier(vault::ledgersDir(s.vault) + "/" + name);
    if (!car.ok()) {
      // Prefers the wrapped error, one level down, since the line already names the ledger.
      base::Error cause = car.error().Unwrap() ? car.error().Unwrap() : car.error();
      out += fmt::format("— {}: shut ({})\n", shown, term::Escape(cause.Message()));
      continue;
    }
    // Both facts are read now because the carrier is moved into Adopt below and must not be used
    // after that.
    bool warm = car->keyring().Get("root").has_value();
    const bool bare = vault::storesNothing(*car);
    base::Result<session::Live> live = session::Live::Adopt(std::move(car).value());
    if (!live.ok()) {
      out += fmt::format("— {}: unreadable\n", shown);
      // The hint is given only when adoption failed and the carrier stores nothing; other
      // unreadable ledgers get the plain line.
      if (bare) {
        out += fmt::format(
            "   (nothing is stored in it, not even its genesis: a making that stopped leaves "
            "this, and so does a copy still arriving; \"open a new ledger named {}\" makes it "
            "anew)\n",
            shown);
      }
    } else {
      out += line(shown, live->led(), warm);
    }
  }
  for (const vault::Seat& seat : vault::readSeats(s.mount)) {
    std::string kind = seat.kind.empty() ? "undeclared" : seat.kind;
    // An anchor shorter than 8 characters is shown whole, and an empty ruling becomes a dash.
    out += fmt::format("— seat {} · anchor {} · {} · ruling: {}\n", term::Escape(seat.name),
                       term::Escape(seat.anchor.substr(0, 8)), term::Escape(kind),
                       term::Escape(seat.ruling.empty() ? "—" : seat.ruling));
    if (!seat.decl_err.empty()) {
      out += fmt::format("   ({})\n", seat.decl_err);
    }
    for (const std::string& copy : seat.copies) {
      out += fmt::format(
          "   (a sync engine left {}, which declares otherwise; seat.json counts, and it is left "
          "alone)\n",
          term::Escape(copy));
    }
  }
  return out + "the names belong to this house; the identity is the anchor.";
}

// Lists the active grants to write and then the active covenants, under one count: 2 grants and 1
// covenant end as 3 alive.
base::Result<std::string> seeGrants(vault::Session& s, const Sentence&) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, currentLedger(s));
  const ledger::Ledger& led = l->s.led();
  std::string out;
  size_t count = 0;
  auto scopeText = [](const std::string& scope) {
    // An empty scope stands for the whole ledger, so it is spelled out instead of leaving a gap.
    return scope.empty() ? std::string("(the whole ledger)") : term::Escape(scope);
  };
  for (const frame::ID& id : led.ActiveGrants()) {
    const event::Grant* g = led.GrantOf(id);
    // An id with no grant behind it is passed over and not counted, so the total matches the lines
    // shown.
    if (g == nullptr) {
      continue;
    }
    out += fmt::format("— a grant to write {} · to {}… · at {}\n", id.Short(), shortHex(g->subject),
                       scopeText(g->scope));
    ++count;
  }
  for (const covenant::Covenant& c : covenant::ActiveAt(led)) {
    out += fmt::format("— opened to {}… {} · at {}\n", shortHex(c.subject), c.id.Short(),
                       scopeText(c.scope));
    ++count;
  }
  if (count == 0) {
    return std::string("nothing entrusted, nothing opened to anyone.");
  }
  return out + fmt::format("{} alive.", countOf(count, "covenant"));
}

}  // namespace velt::shell
