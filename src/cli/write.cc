#include "cli/commands.h"
#include "cli/flags.h"

namespace velt::cli {

base::Error runWrite(const Args& args) {
  VELT_ASSIGN_OR_RETURN(CommandFlags cf, newFlags("write", args));
  FlagSet& fs = cf.flags;
  fs.String("address", "", "what this event is about");
  fs.String("verb", "note", "verb");
  fs.String("message", "", "text payload");
  fs.String("payload-file", "", "read the payload bytes from a file, or - for stdin");
  fs.String("key", "", "signing key name (default: root)");
  fs.String("branch", "main", "branch");
  VELT_TRY(cf.parseAfterDir());
  VELT_TRY(answerHelp(fs));
  // Recording needs carriers and ledgers, which this build does not have yet.
  return notBuilt("write");
}

}  // namespace velt::cli
