#include <cstdio>

#include "base/io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/preview.h"
#include "cli/sync_lines.h"
#include "session/live.h"

namespace velt::cli {

namespace {

std::string jsonLine(const event::Signed& s) {
  const event::Event& e = s.event;
  base::Json line = base::Json::object();
  line["address"] = e.address;
  line["author"] = base::Hex(e.author);
  line["id"] = s.id.String();
  if (!e.payload.empty()) {
    line["payload"] = base::Base64(e.payload);
  }
  line["verb"] = e.verb;
  return base::WriteJSON(line) + "\n";
}

std::string plainLine(const event::Signed& s, bool long_ids) {
  const event::Event& e = s.event;
  return (long_ids ? s.id.String() : s.id.Short()) + "  " + base::PadRight(e.address, 24) + " " +
         base::PadRight(e.verb, 12) + " " + preview(e.payload) + "\n";
}

}  // namespace

base::Error runLog(const Args& args) {
  CommandFlags cf = newFlags("log", args);
  FlagSet& fs = cf.flags;
  fs.Bool("long", false, "full ids");
  fs.Bool("json", false, "one JSON object per line");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  VELT_ASSIGN_OR_RETURN(session::Live session, session::Live::Open(cf.dir, pass.view()));
  pass.Wipe();
  bool json = fs.On("json");
  bool long_ids = fs.On("long");
  for (const frame::ID& id : session.led().Order()) {
    VELT_ASSIGN_OR_RETURN(event::Signed s, session.led().Body(id));
    std::string line = json ? jsonLine(s) : plainLine(s, long_ids);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      // No point writing the rest of a long listing where nothing arrives.
      return base::FlushStdout();
    }
  }
  // Further heads that sync engines' copies of references hold.
  VELT_ASSIGN_OR_RETURN(std::string copies, syncLines(session.car(), SyncLines::kHeads));
  std::fputs(copies.c_str(), stderr);
  session.CloseForExit();
  return {};
}

}  // namespace velt::cli
