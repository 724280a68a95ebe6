// The main panel's bodies: the ledger, the waiting sentence, the authority,
// the sentence menu, and the standing panel beside them.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "shell/count.h"
#include "shell/grammar.h"
#include "tui/panels.h"

namespace velt::tui {

namespace {

// The match is exact and case-sensitive, so eventLines passes the verdict as the model holds it
// and uppercases only the text it shows. A verdict outside these three is drawn quiet rather than
// refused.
Role verdictRole(std::string_view verdict) {
  if (verdict == "pending") {
    return kWaiting;
  }
  if (verdict == "accepted") {
    return kVerified;
  }
  if (verdict == "rejected") {
    return kIrreversible;
  }
  return kQuiet;
}

// Only the bytes a to z change. The bytes of a multi-byte UTF-8 character all lie above that
// range, so such characters pass through whole.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// The event's three lines: verdict, id, verb and address; the payload; who
// wrote it and after what.
void eventLines(const shell::EventItem& e, Rows& out) {
  // Three rows are pushed for an event whatever its fields hold. ledgerShown divides by that three
  // and ledgerBody tests for it before each call, so a row added here has to be added in both.
  out.push_back(line("● " + upper(e.verdict), verdictRole(e.verdict), Bold::kYes)
                    .add("  ")
                    .add(e.id, kIdentifier, Bold::kYes)
                    .add("  " + e.verb + " at ")
                    .add(e.address, kTitle, Bold::kYes));
  out.push_back(line("  “" + e.payload + "”"));
  Line by = line("  by ", kQuiet).add(e.authority, kAuthority, Bold::kYes);
  // An empty parent marks the event that starts the chain; it gets the word genesis in place of an
  // id.
  if (e.parent.empty()) {
    by.add("  ·  genesis", kIdentifier);
  } else {
    by.add("  ·  after ", kQuiet).add(e.parent, kIdentifier, Bold::kYes);
  }
  out.push_back(std::move(by));
}

// Returned at its natural length; sentenceBody fits it to the panel.
Rows noSentence() {
  return {line("NO SENTENCE IS WAITING", kVerified, Bold::kYes), Line(),
          line("Begin with ").add("write at {address}: {text}", kWaiting, Bold::kYes).add("."),
          line("It enters working state first; nothing is recorded there.")};
}

Line payloadField(const shell::DraftItem& d) {
  return field("PAYLOAD", shell::countOf(d.payload_bytes, "byte"), kPlain);
}

// The first line of an entrusted grant or an opened covenant.
Line itemLine(const shell::AuthorityItem& item) {
  return line("● " + item.subject, kAuthority, Bold::kYes)
      .add("  " + item.detail + " at ")
      .add(item.scope, kTitle, Bold::kYes);
}

}  // namespace

// The ledger, sentence and authority bodies all return this when the model's ledger name is empty,
// before they read anything else from the model.
Rows noLedger(int n) {
  return fit(
      {line("NO LEDGER IS OPEN", kWaiting, Bold::kYes), Line(),
       line("Say ")
           .add("open the ledger {name}", kTitle, Bold::kYes)
           .add(" to open one that exists,"),
       line("or ")
           .add("open a new ledger named {name}", kIdentifier, Bold::kYes)
           .add(" to make one."),
       Line(), line("\"/\" lists every sentence. Nothing is recorded until you say so.", kQuiet)},
      n);
}

namespace {

// The lines above the events: the title, where the ledger stands, the
// events named and not here, the waiting sentence, and the line before the
// events.
size_t ledgerHeadLines(const Model& m) {
  // This must agree row for row with what ledgerBody pushes before its events, or the scroll limit
  // and the screen drift apart. The 3 is the title, the standing line and the line before the
  // events. With events missing and a draft waiting, but nothing awaited from another device, it
  // gives 3 + 3 + 0 + 1 = 7.
  return 3 + (m.missing > 0 ? 3 : 0) + (m.waiting > 0 ? 1 : 0) + (m.draft ? 1 : 0);
}

// The events of the ledger's order, as far as the model knows them.
size_t eventsTotal(const Model& m) {
  // The stated total can be smaller than what the loaded window reaches, so the larger wins: a
  // window starting at 40 with 20 events makes the total at least 60, even if events_total says
  // 50.
  return std::max(m.events_total, m.events_from + m.events.size());
}

}  // namespace

// Whole events that fit in n rows, with two rows held back at the foot as in ledgerBody's loop.
// For n = 24 and 3 head lines, room is 19 and 6 events fit. The test for room below 3 also catches
// a negative room before the cast to an unsigned type.
size_t ledgerShown(const Model& m, int n) {
  int room = n - 2 - static_cast<int>(ledgerHeadLines(m));
  return room < 3 ? 0 : static_cast<size_t>(room / 3);
}

// Limits the scroll so that the last page stays full: with 50 events and 6 to a page, older stops
// at 44. A page counts as at least 1, so even a panel with no room for events cannot scroll past
// the last one. Comparing total with page first keeps the unsigned subtraction from wrapping.
size_t ledgerOlder(const Model& m, size_t older, int n) {
  const size_t page = std::max<size_t>(ledgerShown(m, n), 1);
  const size_t total = eventsTotal(m);
  return std::min(older, total > page ? total - page : 0);
}

Rows ledgerBody(const Model& m, size_t older, int n) {
  if (m.ledger.empty()) {
    return noLedger(n);
  }
  Rows out;
  out.push_back(line("THE CHAIN, IN CAUSAL ORDER", kTitle, Bold::kYes));
  std::string heads =
      m.heads == 1 ? std::string("the only head") : "one of " + shell::countOf(m.heads, "head");
  out.push_back(line("I am standing at ")
                    .add(m.head, kIdentifier, Bold::kYes)
                    .add(", ")
                    .add(heads, kIdentifier, Bold::kYes)
                    .add(" of ")
                    .add(m.ledger, kTitle, Bold::kYes)
                    .add("."));
  if (m.missing > 0) {
    out.push_back(
        line("▸ " + shell::countOf(m.missing, "event") + " missing", kIrreversible, Bold::kYes)
            .add(" — held here once and gone", kQuiet));
    out.push_back(
        line("  ").add("take back the missing events from {path}", kVerified, Bold::kYes));
    out.push_back(
        line("  or ", kQuiet).add("go on without the missing events", kIrreversible, Bold::kYes));
  }
  if (m.waiting > 0) {
    out.push_back(line("▸ waiting for " + shell::countOf(m.waiting, "event"), kWaiting, Bold::kYes)
                      .add(" from another device", kQuiet));
  }
  if (m.draft) {
    out.push_back(line("▸ a sentence is waiting", kWaiting, Bold::kYes)
                      .add(" in working state — ", kQuiet)
                      .add("write", kIrreversible, Bold::kYes)
                      .add(" records it", kQuiet));
  }
  // Scrolled to older events, the line before them says how many newer
  // ones are above, out of sight.
  older = ledgerOlder(m, older, n);
  // One row is pushed in either case, so the events do not shift when scrolling starts and
  // ledgerHeadLines can count it as fixed.
  if (older > 0) {
    out.push_back(line(shell::countOf(older, "newer event") + " above", kWaiting)
                      .add("  ·  PgDn or End", kQuiet));
  } else {
    out.push_back(Line());
  }
  // The scroll offset counts from the newest event of the whole order, while m.events holds a
  // window beginning at events_from. With older = 45 and events_from = 40, drawing starts at index
  // 5; an offset before the window starts at index 0.
  const size_t first = older > m.events_from ? older - m.events_from : 0;
  for (size_t i = first; i < m.events.size(); ++i) {
    // An event is drawn whole or not at all. With n = 24, one is still added after 19 rows,
    // reaching 22, but not after 22. The size is cast to int because n - 2 can be negative in a
    // tiny panel.
    if (static_cast<int>(out.size()) + 3 > n - 2) {
      break;
    }
    eventLines(m.events[i], out);
  }
  if (static_cast<int>(out.size()) < n) {
    out.push_back(Line());
    out.push_back(line("No clock orders this list; ", kQuiet)
                      .add("parentage does", kIdentifier, Bold::kYes)
                      .add(".", kQuiet));
    out.push_back(line("Verification checks the event, ", kQuiet)
                      .add("not the truth of its payload", kIrreversible, Bold::kYes)
                      .add(".", kQuiet));
  }
  return fit(std::move(out), n);
}

// The ledger is tested before the draft, so a draft is not shown while no ledger is open. The
// payload appears as a byte count; its text is seen only as part of the quoted sentence.
Rows sentenceBody(const Model& m, int n) {
  if (m.ledger.empty()) {
    return noLedger(n);
  }
  if (!m.draft) {
    return fit(noSentence(), n);
  }
  const shell::DraftItem& d = *m.draft;
  return fit({line("A SENTENCE IS WAITING", kWaiting, Bold::kYes), line("“" + d.sentence + "”"),
              Line(), field("ADDRESS", d.address, kTitle), field("VERB", d.verb, kPlain),
              field("AUTHORITY", d.authority, kAuthority), field("PARENT", d.parent, kIdentifier),
              payloadField(d), Line(), line("NOT RECORDED", kWaiting, Bold::kYes),
              line("Nothing has crossed into the ledger."),
              line("write", kIrreversible, Bold::kYes).add(" crosses the recording boundary."),
              line("There is ").add("no undo", kIrreversible, Bold::kYes).add(" past it.")},
             n);
}

// Nine rows instead of the thirteen of sentenceBody: the quoted sentence, the verb and one spacing
// line go, and the last two lines become one. Without a ledger or a draft the two bodies are the
// same.
Rows narrowSentenceBody(const Model& m, int n) {
  if (m.ledger.empty() || !m.draft) {
    return sentenceBody(m, n);
  }
  const shell::DraftItem& d = *m.draft;
  return fit(
      {line("A SENTENCE IS WAITING", kWaiting, Bold::kYes), field("ADDRESS", d.address, kTitle),
       field("AUTHORITY", d.authority, kAuthority), field("PARENT", d.parent, kIdentifier),
       payloadField(d), Line(), line("NOT RECORDED", kWaiting, Bold::kYes),
       line("Nothing has crossed into the ledger."),
       line("write", kIrreversible, Bold::kYes)
           .add(" records it; there is ")
           .add("no undo", kIrreversible, Bold::kYes)
           .add(".")},
      n);
}

// Both headings stay when their lists are empty, with a sentence saying so. Each grant or covenant
// takes two rows.
Rows authorityBody(const Model& m, int n) {
  if (m.ledger.empty()) {
    return noLedger(n);
  }
  Rows out;
  out.push_back(line("WRITING", kAuthority, Bold::kYes));
  if (m.authority.empty()) {
    out.push_back(line("Nothing is entrusted."));
  }
  for (const shell::AuthorityItem& item : m.authority) {
    out.push_back(itemLine(item));
    out.push_back(line("  grant ", kQuiet).add(item.id, kIdentifier, Bold::kYes));
  }
  out.push_back(Line());
  out.push_back(line("DISCLOSURE", kAuthority, Bold::kYes));
  if (m.disclosure.empty()) {
    out.push_back(line("Nothing is opened to anyone."));
  }
  for (const shell::AuthorityItem& item : m.disclosure) {
    out.push_back(itemLine(item));
    out.push_back(line("  covenant ", kQuiet)
                      .add(item.id, kIdentifier, Bold::kYes)
                      .add("  ·  nothing has been sent", kWaiting));
  }
  out.push_back(Line());
  out.push_back(line("FROM HERE ON", kIrreversible, Bold::kYes));
  out.push_back(line("Taking authority back closes the future; it does not erase the past."));
  return fit(std::move(out), n);
}

// The rows come back unfitted, because standingBody has to choose which to give up. It relies on
// two things here: the one empty line is mere spacing, and the last row is the one that must
// survive.
Rows standingLines(const Model& m) {
  Rows out = {line("YOU ARE STANDING AT", kTitle, Bold::kYes), field("VAULT", m.vault, kTitle)};
  if (m.ledger.empty()) {
    out.push_back(field("LEDGER", "none open", kWaiting));
    return out;
  }
  out.push_back(field("LEDGER", m.ledger, kTitle));
  out.push_back(field("ANCHOR", m.anchor, kIdentifier));
  out.push_back(field("HEAD", m.head, kIdentifier));
  out.push_back(field("CUSTODY", m.custody, kAuthority));
  if (!m.reserved.empty()) {
    out.push_back(field("ROOM", m.used + " of " + m.reserved,
                        m.past_reservation ? kIrreversible : kAuthority));
    if (m.past_reservation) {
      out.push_back(line("PAST THE RESERVATION", kIrreversible, Bold::kYes));
    }
  }
  out.push_back(Line());
  // The four checks are fixed text that hangs on this single flag, with no result of their own in
  // the model. Whatever sets open therefore answers for all four.
  if (m.open) {
    out.push_back(line("VERIFICATION SAYS", kVerified, Bold::kYes));
    out.push_back(line("● ", kVerified, Bold::kYes).add("the stored bytes match"));
    out.push_back(line("● ", kVerified, Bold::kYes).add("every signature checks"));
    out.push_back(line("● ", kIdentifier, Bold::kYes).add("the ancestry is complete"));
    out.push_back(line("● ", kAuthority, Bold::kYes).add("the presented authority held"));
    out.push_back(line("NOT THIS: ", kIrreversible, Bold::kYes).add("payload truth"));
  } else {
    out.push_back(line("NOT VERIFIED", kIrreversible, Bold::kYes));
    out.push_back(line("this session has not checked this ledger"));
  }
  return out;
}

Rows standingBody(const Model& m, int n) { return standingBody(standingLines(m), n); }

Rows standingBody(Rows out, int n) {
  // Cut short, the panel first gives up the empty line that only spaces it,
  // then keeps its last line: what verification does not say, or that this
  // ledger was not checked.
  if (n >= 1 && static_cast<int>(out.size()) > n) {
    // Only the first line without spans goes. If the rows were just one too many, this is enough
    // and nothing with words is lost.
    auto empty =
        std::find_if(out.begin(), out.end(), [](const Line& l) { return l.spans.empty(); });
    if (empty != out.end()) {
      out.erase(empty);
    }
  }
  if (n >= 1 && static_cast<int>(out.size()) > n) {
    // The last line is copied before resize destroys it. Twelve rows in a panel of 10 become the
    // first nine plus the last. The test for n of at least 1 keeps n - 1 from wrapping.
    Line last = out.back();
    out.resize(static_cast<size_t>(n) - 1);
    out.push_back(std::move(last));
  }
  return fit(std::move(out), n);
}

// Gives indexes into shell::kSentences, in table order, not positions in a filtered list. The
// query must occur as one unbroken run of text, which may span the space between form and gloss.
// An empty or blank query matches every entry.
std::vector<size_t> matching(std::string_view query) {
  // Each entry's form and gloss as the search reads them, made once.
  static const auto searched = [] {
    std::array<std::string, shell::kSentences.size()> texts;
    for (size_t i = 0; i < texts.size(); ++i) {
      const shell::SentenceForm& f = shell::kSentences[i];
      texts[i] = shell::foldFrame(fmt::format("{} {}", f.form, f.gloss));
    }
    return texts;
  }();
  // The query is folded by the same function as the table, since the comparison after it is plain
  // byte search.
  std::string want = shell::foldFrame(base::TrimSpace(query));
  std::vector<size_t> out;
  for (size_t i = 0; i < searched.size(); ++i) {
    if (want.empty() || searched[i].find(want) != std::string::npos) {
      out.push_back(i);
    }
  }
  return out;
}

// Clamps the pick to the current matches without changing it: a pick of 9 among 4 matches
// highlights index 3. With no matches it still returns 0, so the caller has to check for an empty
// list before indexing.
size_t highlighted(const Ui& ui, size_t matches) {
  if (matches == 0 || ui.pick < 0) {
    return 0;
  }
  return std::min(static_cast<size_t>(ui.pick), matches - 1);
}

Rows menuBody(const Ui& ui, int n) {
  std::vector<size_t> found = matching(ui.query);
  Rows out;
  out.push_back(
      line("FIND  ", kQuiet)
          .add(ui.query.empty() ? "type a verb to find a sentence" : ui.query, kWaiting, Bold::kYes)
          .add("█", kWaiting, Bold::kYes));
  out.push_back(
      line(std::to_string(found.size()), kIdentifier, Bold::kYes)
          .add(fmt::format(" of {} sentences  ·  8 verbs", shell::kSentences.size()), kQuiet));
  if (found.empty()) {
    out.push_back(Line());
    out.push_back(line("NO SENTENCE", kIrreversible, Bold::kYes).add(" uses those words."));
    return fit(std::move(out), n);
  }
  const size_t hl = highlighted(ui, found.size());
  // Two rows are taken by the header and two by each entry, so n = 21 shows 9 entries. At least
  // one is kept, which the window arithmetic below depends on.
  const size_t k = static_cast<size_t>(std::max(1, (n - 2) / 2));
  // Once the highlight passes the first page, the window slides just far enough to keep it as the
  // last entry: highlight 12 with k = 9 starts at 4 and shows 4 to 12.
  size_t start = hl < k ? 0 : hl - k + 1;
  if (found.size() - start < k) {
    start = found.size() > k ? found.size() - k : 0;
  }
  for (size_t i = start; i < found.size() && i < start + k; ++i) {
    const shell::SentenceForm& f = shell::kSentences[found[i]];
    // The marker and the two spaces in the other branch take the same width, so the forms stay
    // aligned as the highlight moves.
    if (i == hl) {
      out.push_back(line("▸ " + std::string(f.form), f.role, Bold::kYes));
    } else {
      out.push_back(line("  " + std::string(f.form), kQuiet, Bold::kYes));
    }
    out.push_back(line("  " + std::string(f.gloss), kQuiet));
  }
  return fit(std::move(out), n);
}

// An open menu covers whichever view is chosen. A view number other than 1 or 2 falls back to the
// ledger, the one body that uses the scroll offset; ledgerBody clamps it, so it may be passed
// unchecked.
Rows mainBody(const Model& m, const Ui& ui, int n) {
  if (ui.menu) {
    return menuBody(ui, n);
  }
  switch (ui.view) {
    case 1:
      return sentenceBody(m, n);
    case 2:
      return authorityBody(m, n);
    default:
      return ledgerBody(m, ui.older, n);
  }
}

}  // namespace velt::tui
