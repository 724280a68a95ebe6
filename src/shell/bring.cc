// Bringing things in: a file or a folder into the library, and a returned
// copy of the ledger (a berth) united with it and reconciled.
#include "ops/bring.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "content/tree.h"
#include "ops/unite.h"
#include "shell/count.h"
#include "shell/sentences.h"
#include "term/escape.h"
#include "vault/library.h"

namespace velt::shell {

namespace {

// Words a refusal; b.refused must be set, as it is read without a check. The first three kinds
// explain themselves, while kUnreadable leaves the switch and is worded from the error in b.cause.
// The text is not escaped here: importThing escapes the whole of it once.
std::string why(const ops::Brought& b) {
  switch (*b.refused) {
    case ops::Refusal::kMissing:
      return "there is no such thing";
    case ops::Refusal::kLink:
      return "it is a symbolic link, and it would make the tree's identity a lie";
    case ops::Refusal::kNeither:
      return "it is neither a file nor a folder";
    case ops::Refusal::kUnreadable:
      break;
  }
  const base::Error& cause = b.cause;
  // For the size, path and tree errors below, the message of the cause is just the path it
  // concerns, so it is set into a sentence instead of being shown alone.
  const std::string& path = cause.Message();
  if (base::Is(cause, vault::kNotReadBack)) {
    return "I wrote it and read it back and it did not match: " + cause.Message();
  }
  // The size comes from the wrapped error: a message "a/b" around "900" reads "a/b is 900 bytes",
  // followed by the limit.
  if (base::Is(cause, vault::kTooLarge)) {
    return fmt::format("{} is {} bytes; the limit is {}", path, cause.Unwrap().Message(),
                       vault::kMaxBlob);
  }
  if (base::Is(cause, vault::kTreePathLong)) {
    return fmt::format("the path {} is longer than a tree allows", base::Quote(path));
  }
  if (base::Is(cause, vault::kTreeLink)) {
    return fmt::format("a symbolic link at {}; a tree must mean one thing", path);
  }
  if (base::Is(cause, vault::kTreeSpecial)) {
    return fmt::format("a special file at {}; a tree takes only files", path);
  }
  if (base::Is(cause, vault::kTreeTooMany)) {
    return fmt::format("the folder holds more than {} files; a tree holds at most that",
                       content::kMaxTreeEntries);
  }
  if (base::Is(cause, vault::kEmptyFolder)) {
    return "the folder is empty; there is nothing to bring";
  }
  // A cause of no kind named above is shown in its own words.
  return cause.Message();
}

}  // namespace

base::Result<std::string> importThing(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(ops::Brought b, ops::Bring(s, *l, sentence.path, sentence.address));
  // A refusal is an ordinary reply, not an error; errors from ops::Bring itself have already gone
  // back through the macro above.
  if (b.refused) {
    return fmt::format("brought it but did not write it — {}. The source is untouched.",
                       term::Escape(why(b)));
  }
  noteWarnings(s, b.warnings);
  return "brought it, checked it, wrote it. " + b.id.String();
}

// Looks for a returned copy among the seats and unites it with the ledger. It makes no merge
// event: when two heads stay open, the reply points to reconcile, which does that as a step of its
// own.
base::Result<std::string> reunite(vault::Session& s, const Sentence&) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  base::Result<ops::BerthSearch> search = ops::FindBerth(s, *l);
  // Only the lack of a seats folder is reworded; other errors keep their own text and pass through
  // the macro below.
  if (!search.ok() && base::Is(search.error(), ops::kNoSeats)) {
    return base::Error::New("there is no seats folder; say where it is with --mount");
  }
  VELT_ASSIGN_OR_RETURN(ops::BerthSearch found, std::move(search));
  // Passed seats are noted before any of the returns below, so the user learns why a seat was
  // skipped even when no berth turns up.
  for (const ops::PassedSeat& seat : found.passed) {
    std::string name = term::Escape(seat.name);
    switch (seat.why) {
      case ops::PassedSeat::Why::kBadDeclaration:
        s.notes(fmt::format("(seat {}: {})\n", name, term::Escape(seat.declaration)));
        break;
      case ops::PassedSeat::Why::kMirror:
        s.notes(fmt::format("(seat {} is a mirror; read-only, never made one with this)\n", name));
        break;
      case ops::PassedSeat::Why::kUndeclared:
        s.notes(fmt::format("(seat {} has not declared itself; I will not touch it)\n", name));
        break;
      case ops::PassedSeat::Why::kUnknownKind:
        s.notes(fmt::format("(seat {} declares a kind I do not know)\n", name));
        break;
    }
  }
  // Tested before the missing berth, so a seat holding another ledger is named rather than
  // answered with "no berth".
  if (found.other) {
    return fmt::format(
        "this is another ledger; its anchor is different — they do not meet. "
        "(seat {})",
        term::Escape(*found.other));
  }
  if (!found.berth) {
    return base::Error::New("no berth of this ledger is among the seats");
  }
  base::Result<ops::United> united = ops::Unite(s, *l, *found.berth);
  if (!united.ok() && base::Is(united.error(), ops::kOwnFolder)) {
    return base::Errorf("seat {} is this ledger's own folder, not a copy of it", found.berth->name);
  }
  VELT_ASSIGN_OR_RETURN(ops::United u, std::move(united));
  // Rejected and waiting events are counted together to decide the wording: 0 and 0 give "all
  // accepted", while 0 and 2 give "0 rejected, 2 waiting".
  std::string verdict = u.rejected + u.pending == 0
                            ? std::string("all accepted")
                            : fmt::format("{} rejected, {} waiting", u.rejected, u.pending);
  // The number of heads is told only when no merge is waiting; otherwise the reply speaks of two
  // open heads and what to say next.
  if (!u.merge_waiting) {
    return fmt::format("{} new from them, {} from us; {}. {}.", countOf(u.from_them, "event"),
                       u.from_us, verdict, countOf(u.heads, "head"));
  }
  return fmt::format(
      "{} new from them, {} from us; {}. Two open heads — say \"reconcile\" to make them one.",
      countOf(u.from_them, "event"), u.from_us, verdict);
}

// Takes nothing from the sentence: ops::Reconcile works from the session alone. The three errors a
// user can act on or understand are reworded, and the others pass through unchanged.
base::Result<std::string> reconcile(vault::Session& s, const Sentence&) {
  base::Result<ops::Reconciled> reconciled = ops::Reconcile(s);
  if (!reconciled.ok()) {
    const base::Error& err = reconciled.error();
    if (base::Is(err, ops::kNothingToReconcile)) {
      return base::Error::New("there is nothing left to reconcile");
    }
    if (base::Is(err, ops::kNoLongerOpen)) {
      return base::Error::New("that ledger is no longer open");
    }
    if (base::Is(err, ops::kMovedSince)) {
      return base::Error::New(
          "the ledger moved after the returned ledger was brought; bring it again, then "
          "reconcile");
    }
  }
  VELT_ASSIGN_OR_RETURN(ops::Reconciled r, std::move(reconciled));
  // refs_kept is an error that is set when older references could not be cleared away. The merge
  // stands all the same, so it becomes a note and not a failure.
  if (r.refs_kept) {
    s.notes(fmt::format("(the older heads' references stay: {})\n",
                        term::Escape(r.refs_kept.Message())));
  }
  noteWarnings(s, r.warnings);
  std::string reply = "they met; neither was erased and neither won. " + r.merge.String();
  // A berth that did not take the merge gets it with the next reunite, and
  // is not said to have met.
  if (r.berth_refused) {
    // The merge is already recorded here, so the berth's refusal is added to a successful reply. A
    // refusal of the kind kBerthRefused gets fixed words; another error is shown escaped.
    reply += fmt::format(
        " The berth did not take the merge — {}. It is only here; bring the returned ledger "
        "again to give it.",
        base::Is(r.berth_refused, ops::kBerthRefused) ? "it did not accept the merge"
                                                      : term::Escape(r.berth_refused.Message()));
  }
  return reply;
}

}  // namespace velt::shell
