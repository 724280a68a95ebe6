/*
 * Opens a ledger, has every object read and checked again, and prints a text summary before ending
 * with success or one error. The flags are parsed first; --json then hands everything to
 * verifyJSON, which shares the small functions here so that both forms give the same reasons. The
 * report grows in a single string, and the faults are weighed after it is printed, so a ledger
 * that fails still shows its summary. What is needed from the session has to be taken before it is
 * closed.
 */
#include "cli/verify.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "announce/check.h"
#include "base/io.h"
#include "cli/commands.h"
#include "cli/passphrase.h"
#include "cli/sync_lines.h"
#include "session/live.h"
#include "session/verify.h"
#include "shell/count.h"
#include "term/escape.h"

namespace velt::cli {

base::Result<std::vector<announce::Announcement>> readSince(const std::string& path) {
  if (path != "-") {
    return announce::ReadFile(path);
  }
  // One byte more than the limit is asked for: input of exactly kTextLimit bytes passes, while
  // anything longer shows as kTextLimit + 1 and is refused without being read to its end.
  base::Bytes text(announce::kTextLimit + 1);
  VELT_ASSIGN_OR_RETURN(size_t n, base::ReadUpTo(STDIN_FILENO, text, "standard input"));
  if (n > announce::kTextLimit) {
    return base::Errorf(
        "standard input holds more than {} bytes; an announcement is a few lines of hexadecimal",
        announce::kTextLimit);
  }
  // Cut to what arrived, or the unused zero bytes of the buffer would be parsed as part of the
  // text.
  text.resize(n);
  base::Result<std::vector<announce::Announcement>> read = announce::ReadText(base::AsText(text));
  if (!read.ok()) {
    return base::Wrapf(read.error(), "standard input: {}");
  }
  return read;
}

std::string whyRefused(const ledger::Ledger& led, const frame::ID& id) {
  if (led.StateOf(id) == ledger::State::kRejected) {
    return std::string(ledger::String(led.WhyRejected(id)));
  }
  // Not rejected, so it waits for something. Parents are tried in their stored order and the first
  // obstacle is named: with A accepted, B not here and C pending, the answer speaks of B alone.
  if (std::optional<ledger::Summary> s = led.Find(id)) {
    for (const frame::ID& parent : s->parents) {
      if (!led.Has(parent)) {
        return fmt::format("its parent {} has not arrived", parent.Short());
      }
      if (led.StateOf(parent) != ledger::State::kAccepted) {
        return fmt::format("its parent {} is pending", parent.Short());
      }
    }
  }
  // Reached when the ledger has no summary for the event, or when each direct parent is accepted
  // and so none can be named.
  return "an ancestor has not arrived";
}

base::Error unreadRefsError(size_t unread) {
  if (unread > 0) {
    return base::Errorf("{} reference files do not read back as this ledger's references", unread);
  }
  return {};
}

base::Error absenceError(size_t missing, size_t waiting) {
  // Loss comes before waiting: with 2 missing and 5 waiting, the error speaks of the 2 only.
  if (missing > 0) {
    return base::Errorf(
        "missing {}: held here once, gone since (a file removed or damaged); take them back from "
        "a copy with velt recover DIR --from COPY, or go on without them with velt recover DIR "
        "--go-on",
        shell::countOf(missing, "event"));
  }
  if (waiting > 0) {
    return base::Errorf(
        "waiting for {} events from another device: they are named here and not here yet", waiting);
  }
  return {};
}

base::Error runVerify(const Args& args) {
  CommandFlags cf = newFlags("verify", args);
  cf.flags.String("since", "",
                  "what velt announce printed earlier, in a file (- for standard input): fails "
                  "when the ledger was rolled back, cut or replaced since");
  cf.flags.Bool("json", false, "one JSON object for scripts, also when the carrier cannot be read");
  VELT_TRY(cf.parseAfterDir());
  // Handed over before the announcement or the passphrase is read, because verifyJSON reads both
  // itself and reports their failures inside its object.
  if (cf.flags.On("json")) {
    return verifyJSON(cf);
  }
  const std::string& since_path = cf.flags.Str("since");
  std::optional<std::vector<announce::Announcement>> since;
  if (!since_path.empty()) {
    // Both checks come before readSince, which may use up standard input: a request for help must
    // not wait for it, and no other flag may want it too.
    VELT_TRY(answerHelp(cf.flags));
    VELT_TRY(oneReadsStandardInput(cf.flags, "since"));
    VELT_ASSIGN_OR_RETURN(since, readSince(since_path));
  }
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(cf.flags));
  VELT_ASSIGN_OR_RETURN(session::Live session, session::Live::Open(cf.dir, pass.view()));
  pass.Wipe();
  // Every object read and checked again, whatever the checkpoint holds.
  VELT_ASSIGN_OR_RETURN(session::Checked checked, session::CheckEveryObject(session));
  const ledger::Ledger& led = checked.loaded.led;
  ledger::Counts counts = led.Tally();
  std::string out =
      fmt::format("anchor    {}\nroot      {}\nevents    {} accepted, {} rejected, {} pending\n",
                  led.Genesis().String(), base::Hex(led.Root()), counts.accepted, counts.rejected,
                  counts.pending);
  out += "heads     ";
  for (const frame::ID& head : led.Heads()) {
    out += head.Short() + " ";
  }
  out += "\n";
  std::vector<frame::ID> grants = led.ActiveGrants();
  if (!grants.empty()) {
    out += "grants    ";
    for (const frame::ID& g : grants) {
      out += g.Short() + " ";
    }
    out += "\n";
  }
  for (const load::Unsound& u : checked.loaded.unsound) {
    out += fmt::format("unsound   {}: {}\n", u.name, term::Escape(u.err.Message()));
  }
  if (!checked.unnamed.empty()) {
    out += "found     ";
    for (const frame::ID& head : checked.unnamed) {
      out += head.Short() + " ";
    }
    out += "(heads no branch names; the next write on main joins them)\n";
  }
  if (checked.missing > 0) {
    out += fmt::format("missing   {} held here once and gone since\n",
                       shell::countOf(checked.missing, "event"));
  }
  // The note needs all three: a branch called main, something absent, and a head of main that is
  // not accepted. If events are missing but main's head is accepted, it is left out.
  if (auto main = session.refs().find("main");
      main != session.refs().end() && (checked.missing > 0 || checked.waiting > 0) &&
      led.StateOf(main->second) != ledger::State::kAccepted) {
    out += fmt::format(
        "note: main's head {} waits for what is not here, and writes on main wait with it; velt "
        "recover DIR --go-on goes on from what is here\n",
        main->second.Short());
  }
  if (!checked.disagreed.empty()) {
    out += fmt::format("note: the checkpoint disagreed with the carrier ({}); it was set aside\n",
                       term::Escape(checked.disagreed));
  }
  // Every rejected event, with the clause that says why.
  if (counts.rejected > 0) {
    // Refused lists pending events as well as rejected ones, so the state is tested again; pending
    // ones show in the count only.
    for (const frame::ID& id : led.Refused()) {
      if (led.StateOf(id) == ledger::State::kRejected) {
        out += fmt::format("rejected  {}  {}\n", id.Short(), whyRefused(led, id));
      }
    }
  }
  std::optional<announce::Verdict> verdict;
  if (since) {
    verdict = announce::Check(led, *since);
    // A good verdict becomes a line of the report; a failing one is held back and becomes the
    // error after printing.
    if (verdict->ok()) {
      out += "since     " + verdict->Describe() + "\n";
    }
  }
  VELT_ASSIGN_OR_RETURN(std::string left, syncLines(session.car(), SyncLines::kAll));
  out += left;
  VELT_ASSIGN_OR_RETURN(std::string versions, versionsLines(session.car(), cf.dir));
  out += versions;
  std::fputs(out.c_str(), stdout);
  // Counted while the session is still open, since the carrier is reached through it.
  const size_t unread_refs = session.car().refs().Unreadable().size();
  session.CloseForExit();
  // One error is returned, by rank: the announcement, rejected events, unsound objects, unreadable
  // references, then absent events. Keep this order the same as in verifyJSON, which promises the
  // same error.
  if (verdict && !verdict->ok()) {
    return base::Error::New(verdict->Describe());
  }
  if (counts.rejected > 0) {
    return base::Error::New("ledger contains rejected events");
  }
  if (!checked.loaded.unsound.empty()) {
    return base::Errorf("{} object files are not sound events of this ledger",
                        checked.loaded.unsound.size());
  }
  VELT_TRY(unreadRefsError(unread_refs));
  VELT_TRY(absenceError(checked.missing, checked.waiting));
  // Pending events alone are no failure: with 2 pending and no other fault, the note is printed
  // and the command still succeeds.
  if (counts.pending > 0) {
    std::fputs("note: some events are pending; their ancestors have not arrived\n", stdout);
  }
  std::fputs("ok        every event on this carrier verifies\n", stdout);
  return {};
}

}  // namespace velt::cli
