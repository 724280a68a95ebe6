#include "shell/sentences.h"

#include <fmt/format.h>

#include "base/io.h"
#include "base/quote.h"
#include "content/content.h"
#include "content/tree.h"
#include "covenant/covenant.h"
#include "event/grant.h"
#include "event/names.h"
#include "session/copies.h"
#include "session/listing.h"
#include "session/record.h"
#include "ops/heads.h"
#include "shell/count.h"
#include "vault/library.h"
#include "vault/vault.h"
#include "term/escape.h"
#include "when/when.h"

namespace velt::shell {

namespace {

constexpr std::string_view kGone = "gone. The ledger is closed, everything where it was.";
constexpr size_t kInlineLimit = 4096;
// The most events "find" lists.
constexpr size_t kFound = 40;

std::string shortHex(base::ByteView key) {
  return base::Hex(key.subspan(0, std::min<size_t>(4, key.size())));
}

base::Result<std::string> openLedger(vault::Session& s, const Sentence& sentence) {
  VELT_TRY(s.openByName(sentence.name));
  const vault::OpenLedger& l = *s.current;
  return fmt::format("opened; I am standing at the head of the chain. {}, {}.",
                     countOf(l.counts().accepted, "event"),
                     countOf(l.s.led().Heads().size(), "head"));
}

base::Result<std::string> openNew(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.initLedger(sentence.name, sentence.line));
  return fmt::format("a new ledger is open; its anchor is {}.", l->s.led().Genesis().String());
}

base::Result<std::string> close(vault::Session& s) {
  VELT_TRY(s.closeAll());
  return std::string(kGone);
}

// "write at {address}: {text}": a draft in working state, nothing recorded.
// The new draft is in place before the one it replaces goes, so a failure
// leaves what was waiting as it was.
base::Result<std::string> draft(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  VELT_ASSIGN_OR_RETURN(session::Signer by, l->signer());
  working::Draft d;
  d.address = sentence.address;
  d.verb = "note";
  d.payload = base::ToBytes(sentence.text);
  VELT_ASSIGN_OR_RETURN(std::string handle, s.work.Write(d));
  std::string authority =
      by.authority ? by.authority->Short() : std::string("the ledger's own owner");
  base::Result<working::DraftPreview> preview = s.work.Preview(handle, l->branchHead(), authority);
  if (!preview.ok()) {
    std::ignore = s.work.Discard(handle);
    return preview.error();
  }
  if (!s.drafted.empty()) {
    std::ignore = s.work.Discard(s.drafted);
    std::string where =
        s.draft_ledger == l->name ? "" : " for the ledger " + term::Escape(s.draft_ledger);
    s.notes(
        fmt::format("(this replaces the sentence that was waiting{}: \"{}\", dropped unrecorded)\n",
                    where, term::Escape(s.draft_line)));
  }
  s.drafted = handle;
  s.draft_line = sentence.line;
  s.draft_ledger = l->name;
  return fmt::format(
      "at {}, {} bytes, under the authority of {} — nothing is recorded yet. \"write\" closes it.",
      term::Escape(preview->address), preview->payload_bytes, authority);
}

// "write": the waiting draft recorded as one event; it stays waiting until
// the event is recorded.
base::Result<std::string> closeDraft(vault::Session& s) {
  if (s.drafted.empty()) {
    return base::Error::New("no sentence is waiting to be closed");
  }
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.requireOwn());
  // A draft is recorded only in the ledger it was written for.
  if (l->name != s.draft_ledger) {
    return base::Errorf(
        "the waiting sentence was written for the ledger {0}, and the ledger open now is {1}; "
        "nothing was recorded. \"open the ledger {0}\", then \"write\", records it there",
        term::Escape(s.draft_ledger), term::Escape(l->name));
  }
  working::Recorder recorder = [&s, l](const working::Draft& d) -> base::Result<frame::ID> {
    VELT_ASSIGN_OR_RETURN(session::Signer by, l->signer());
    VELT_ASSIGN_OR_RETURN(session::Recorded done, l->record([&](session::Live& ss) {
      return session::RecordJoining(ss, by,
                                    session::Draft{d.address, d.verb, d.payload, "main", {}});
    }));
    for (const base::Error& warning : done.warnings) {
      s.notes("warning: " + warning.Message() + "\n");
    }
    return done.event.id;
  };
  VELT_ASSIGN_OR_RETURN(frame::ID id, s.work.Close(s.drafted, recorder));
  s.drafted.clear();
  s.draft_line.clear();
  s.draft_ledger.clear();
  return "written. " + id.String();
}

base::Result<std::string> read(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  const std::string& at = sentence.address;
  std::string lines;
  size_t matches = 0;
  const ledger::Ledger& led = l->s.led();
  for (const frame::ID& id : led.Order()) {
    if (!event::ScopeCovers(at, led.Find(id)->address)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(event::Signed body, led.Body(id));
    const event::Event& e = body.event;
    ++matches;
    lines += fmt::format("— {} ({}): {}\n", term::Escape(e.address), id.Short(),
                         describePayload(s, *l, e));
  }
  if (matches == 0) {
    return fmt::format("there is nothing at {}.", term::Escape(at));
  }
  return lines + fmt::format("{} at {}.", countOf(matches, "event"), term::Escape(at));
}

// "find {text}": the events whose readable payload holds the text, with
// the time each carries, the newest kFound of them.
base::Result<std::string> find(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  session::Filter filter;
  filter.text = sentence.text;
  VELT_ASSIGN_OR_RETURN(std::vector<session::Listed> found, session::Select(l->s.led(), filter));
  const std::string shown = term::Escape(sentence.text);
  if (found.empty()) {
    return fmt::format("nothing in this ledger says \"{}\".", shown);
  }
  std::string lines;
  size_t from = found.size() > kFound ? found.size() - kFound : 0;
  if (from > 0) {
    lines += fmt::format("({} before these)\n", countOf(from, "event"));
  }
  for (size_t i = from; i < found.size(); ++i) {
    const session::Listed& at = found[i];
    VELT_ASSIGN_OR_RETURN(event::Signed body, l->s.led().Body(at.id));
    const event::Event& e = body.event;
    lines += fmt::format("— {} · {} ({}): {}\n", at.time ? when::Shown(*at.time) : "no date",
                         term::Escape(e.address), at.id.Short(), describePayload(s, *l, e));
  }
  return lines + fmt::format("\"{}\" is in {}.", shown, countOf(found.size(), "event"));
}

base::Result<std::string> seeLedger(vault::Session& s) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  ledger::Counts c = l->counts();
  if (c.rejected > 0) {
    return base::Errorf("{} in the ledger rejected; the verify did not pass",
                        countOf(c.rejected, "event"));
  }
  if (c.pending > 0) {
    s.notes(fmt::format("({} waiting on ancestors — not arrived, not absent)\n",
                        countOf(c.pending, "event")));
  }
  ops::HeadCensus census = ops::Census(l->s);
  if (census.waiting > 0) {
    s.notes(fmt::format("(waiting for {} from another device)\n", countOf(census.waiting, "event")));
  }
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
  return fmt::format("{}, {}, all verified.", countOf(c.accepted, "event"),
                     countOf(l->s.led().Heads().size(), "head"));
}

base::Result<std::string> seeLedgers(vault::Session& s) {
  std::vector<std::string> names = vault::ledgerNames(s.vault);
  if (names.empty() && s.mount.empty()) {
    return std::string("there is no ledger.");
  }
  std::string out;
  auto line = [](const std::string& shown, const ledger::Ledger& led, bool warm) {
    return fmt::format("— {} · anchor {} · {} · {} · {}\n", shown, led.Genesis().Short(),
                       countOf(led.Tally().accepted, "event"), countOf(led.Heads().size(), "head"),
                       warm ? "warm" : "cold");
  };
  for (const std::string& name : names) {
    std::string shown = term::Escape(name);
    // An open ledger is brought up to date from what moved, never opened
    // again.
    if (auto it = s.open.find(name); it != s.open.end() && !it->second->s.Refresh()) {
      out += line(shown, it->second->s.led(), it->second->s.car().Secret("root").has_value());
      continue;
    }
    base::Result<carrier::Carrier> car = s.openCarrier(vault::ledgersDir(s.vault) + "/" + name);
    if (!car.ok()) {
      base::Error cause = car.error().Unwrap() ? car.error().Unwrap() : car.error();
      out += fmt::format("— {}: shut ({})\n", shown, term::Escape(cause.Message()));
      continue;
    }
    bool warm = car->Secret("root").has_value();
    base::Result<session::Live> live = session::Live::Adopt(std::move(car).value());
    if (!live.ok()) {
      out += fmt::format("— {}: unreadable\n", shown);
    } else {
      out += line(shown, live->led(), warm);
    }
  }
  for (const vault::Seat& seat : vault::readSeats(s.mount)) {
    std::string kind = seat.kind.empty() ? "undeclared" : seat.kind;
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

base::Result<std::string> seeGrants(vault::Session& s) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, s.require());
  const ledger::Ledger& led = l->s.led();
  std::string out;
  size_t count = 0;
  auto scopeText = [](const std::string& scope) {
    return scope.empty() ? std::string("(the whole ledger)") : term::Escape(scope);
  };
  for (const frame::ID& id : led.ActiveGrants()) {
    const event::Grant* g = led.GrantOf(id);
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

}  // namespace

std::string describePayload(vault::Session& s, const vault::OpenLedger& l, const event::Event& e) {
  if (e.verb != "content.put") {
    if (e.payload.empty()) {
      return "«" + term::Escape(e.verb) + "»";
    }
    return term::Escape(base::AsText(e.payload));
  }
  base::Result<content::Descriptor> d = content::Decode(e.payload);
  if (!d.ok()) {
    return "a payload that cannot be read";
  }
  std::string media = term::Escape(d->media_type);
  base::Result<std::string> root = vault::contentRoot(s.library, s.vault, l.s.led().Genesis());
  if (!root.ok()) {
    return fmt::format("a file, {} bytes {}; no library, so unread", d->size, media);
  }
  vault::Blob blob = vault::readBlob(*root, *d);
  if (blob.state == vault::Blob::State::kMissing) {
    return fmt::format("a file, {} bytes {}; not in the library", d->size, media);
  }
  if (blob.state == vault::Blob::State::kAltered) {
    return "the file is there but does not match its witness — I will not show it";
  }
  const base::Bytes& bytes = blob.bytes;
  if (d->media_type == "application/vnd.velt.tree+json") {
    if (base::Result<content::Tree> tree = content::DecodeTree(bytes); tree.ok()) {
      return fmt::format("a tree of {}; checked", countOf(tree->entries.size(), "file"));
    }
  }
  if (d->size <= kInlineLimit) {
    return term::Escape(base::AsText(bytes)) + "  (checked)";
  }
  return fmt::format("a file, {} bytes {}; checked", d->size, media);
}

base::Result<std::string> execute(vault::Session& s, const Sentence& sentence) {
  const std::string& op = sentence.op;
  if (op == "open") {
    return openLedger(s, sentence);
  }
  if (op == "open_new") {
    return openNew(s, sentence);
  }
  if (op == "close") {
    return close(s);
  }
  if (op == "write") {
    return draft(s, sentence);
  }
  if (op == "write_close") {
    return closeDraft(s);
  }
  if (op == "read") {
    return read(s, sentence);
  }
  if (op == "find") {
    return find(s, sentence);
  }
  if (op == "see_ledger") {
    return seeLedger(s);
  }
  if (op == "see_ledgers") {
    return seeLedgers(s);
  }
  if (op == "see_grants") {
    return seeGrants(s);
  }
  if (op == "entrust_write") {
    return entrustWrite(s, sentence);
  }
  if (op == "entrust_read") {
    return entrustRead(s, sentence);
  }
  if (op == "take_back") {
    return takeBack(s, sentence);
  }
  if (op == "import") {
    return importThing(s, sentence);
  }
  if (op == "reunite") {
    return reunite(s);
  }
  if (op == "reconcile") {
    return reconcile(s);
  }
  if (op == "carry_ledger") {
    return carryLedger(s, sentence);
  }
  if (op == "carry_address") {
    return carryAddress(s, sentence);
  }
  if (op == "carry_bundle") {
    return carryBundle(s, sentence);
  }
  if (op == "check_since") {
    return checkSince(s, sentence);
  }
  if (op == "change_passphrase") {
    return changePassphrase(s);
  }
  return base::Errorf("unhandled op {}", base::Quote(op));
}

}  // namespace velt::shell
