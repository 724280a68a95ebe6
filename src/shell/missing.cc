// Events the ledger names and does not have: the notes that say so, "take
// back the missing events from {path}", which finds them in a copy, and "go
// on without the missing events", which lets writes go on from what is here.
#include <fmt/format.h>

#include <filesystem>

#include "base/path.h"
#include "session/recover.h"
#include "shell/count.h"
#include "shell/sentences.h"
#include "term/escape.h"

namespace velt::shell {

namespace {

// What is still named and not here, after a reply's first clause.
std::string left(const session::Absence& absent) {
  // The text starts with a semicolon and ends with a full stop, since it completes a sentence the
  // caller has begun.
  if (absent.missing.empty() && absent.waiting.empty()) {
    return "; nothing named here is missing now.";
  }
  // With 2 events missing and 1 waiting, both clauses follow in that order under one full stop;
  // with either count at zero its clause is left out.
  std::string out;
  if (!absent.missing.empty()) {
    out += fmt::format("; still missing: {}, held here once and gone",
                       countOf(absent.missing.size(), "event"));
  }
  if (!absent.waiting.empty()) {
    out += fmt::format("; waiting for {} from another device",
                       countOf(absent.waiting.size(), "event"));
  }
  return out + ".";
}

}  // namespace

// Speaks through the session's notes, so the reply itself stays unchanged, and says nothing when
// no event is absent. The two groups are kept apart because only the missing ones have sentences
// that act on them.
void noteAbsent(vault::Session& s, const vault::OpenLedger& l) {
  session::Absence absent = l.s.Absent();
  if (!absent.missing.empty()) {
    s.notes(fmt::format(
        "({} missing: held here once and gone; \"take back the missing events from PATH\" or \"go "
        "on without the missing events\")\n",
        countOf(absent.missing.size(), "event")));
  }
  if (!absent.waiting.empty()) {
    s.notes(fmt::format("(waiting for {} from another device)\n",
                        countOf(absent.waiting.size(), "event")));
  }
}

// ownLedger refuses a mirror before anything is looked at. The path is made absolute first, so the
// folder checked, searched and named in the reply is the same one.
base::Result<std::string> takeBackMissing(vault::Session& s, const Sentence& sentence) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  VELT_ASSIGN_OR_RETURN(std::string from, base::Absolute(sentence.path));
  std::error_code ec;
  // With the error code given, a path that cannot be examined counts as no folder instead of
  // throwing.
  if (!std::filesystem::is_directory(from, ec)) {
    return base::Errorf("there is no folder at {}", term::Escape(from));
  }
  // Declared outside because the locked function hands back only an error; the result leaves
  // through the capture.
  session::TakenBack got;
  VELT_TRY(l->locked([&]() -> base::Error {
    VELT_ASSIGN_OR_RETURN(got, session::TakeBack(l->s, from, s.pass().view()));
    return {};
  }));
  // countOf takes a single noun, so the count of files and copies is worded by hand, with 1 as its
  // own case.
  return fmt::format("taken back {} from {} ({} looked at){}", countOf(got.taken, "event"),
                     term::Escape(from),
                     got.looked == 1 ? std::string("1 file or copy")
                                     : fmt::format("{} files and copies", got.looked),
                     left(got.left));
}

base::Result<std::string> goOnWithout(vault::Session& s, const Sentence&) {
  VELT_ASSIGN_OR_RETURN(vault::OpenLedger * l, ownLedger(s));
  std::vector<session::Moved> moved;
  VELT_TRY(l->locked([&]() -> base::Error {
    VELT_ASSIGN_OR_RETURN(moved, session::GoOn(l->s));
    return {};
  }));
  // Nothing to move is a success with its own reply, not a refusal.
  if (moved.empty()) {
    return std::string("no branch waits for anything; writes go on as they are.");
  }
  std::string out;
  for (const session::Moved& m : moved) {
    // `from` is empty when the branch's earlier reference could not be read, and words then stand
    // in for the short id.
    out += fmt::format("moved {} from {} to {}\n", term::Escape(m.branch),
                       m.from.has_value() ? m.from->Short() : "a reference that did not read back",
                       m.to.Short());
  }
  return out + "writes go on from here; what comes back later is joined by the next write on main.";
}

}  // namespace velt::shell
