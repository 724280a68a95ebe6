#include <fmt/format.h>

#include <cstdio>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/sync_lines.h"
#include "session/live.h"

namespace velt::cli {

base::Error runVerify(const Args& args) {
  CommandFlags cf = newFlags("verify", args);
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(cf.flags));
  VELT_ASSIGN_OR_RETURN(session::Live session, session::Live::Open(cf.dir, pass.view()));
  pass.Wipe();
  const ledger::Ledger& led = session.led();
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
  VELT_ASSIGN_OR_RETURN(std::string left, syncLines(session.car(), SyncLines::kAll));
  out += left;
  std::fputs(out.c_str(), stdout);
  session.CloseForExit();
  if (counts.rejected > 0) {
    return base::Error::New("ledger contains rejected events");
  }
  if (counts.pending > 0) {
    std::fputs("note: some events are pending; their ancestors have not arrived\n", stdout);
  }
  std::fputs("ok        every event on this carrier verifies\n", stdout);
  return {};
}

}  // namespace velt::cli
