#include <fmt/format.h>

#include <cstdio>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "session/live.h"
#include "session/verify.h"
#include "term/escape.h"

namespace velt::cli {

base::Error runVerify(const Args& args) {
  CommandFlags cf = newFlags("verify", args);
  VELT_TRY(cf.parseAfterDir());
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
  for (const session::Unsound& u : checked.loaded.unsound) {
    out += fmt::format("unsound   {}: {}\n", u.name, term::Escape(u.err.Message()));
  }
  if (!checked.unnamed.empty()) {
    out += "found     ";
    for (const frame::ID& head : checked.unnamed) {
      out += head.Short() + " ";
    }
    out += "(heads no branch names; the next write on main joins them)\n";
  }
  if (!checked.disagreed.empty()) {
    out += fmt::format("note: the checkpoint disagreed with the carrier ({}); it was set aside\n",
                       term::Escape(checked.disagreed));
  }
  std::fputs(out.c_str(), stdout);
  session.CloseForExit();
  if (counts.rejected > 0) {
    return base::Error::New("ledger contains rejected events");
  }
  if (!checked.loaded.unsound.empty()) {
    return base::Errorf("{} object files are not sound events of this ledger",
                        checked.loaded.unsound.size());
  }
  if (checked.waiting > 0) {
    return base::Errorf(
        "waiting for {} events from another device: they are named here and not here yet",
        checked.waiting);
  }
  if (counts.pending > 0) {
    std::fputs("note: some events are pending; their ancestors have not arrived\n", stdout);
  }
  std::fputs("ok        every event on this carrier verifies\n", stdout);
  return {};
}

}  // namespace velt::cli
