// The command table of the executable and the commands themselves.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace velt::cli {

using Args = std::vector<std::string>;
using Command = base::Error (*)(const Args& args);

// The command run by a first argument, aliases included; null for none.
Command findCommand(const std::string& word);

// Whether a first argument that is not a command word opens the sentence
// surface, `rest` being the arguments after it: one of the surface's flags,
// a folder, a path, or any plain word followed by one of the surface's flags
// (a vault named before it is made). A command word is never asked about:
// it runs its command even where a folder has its name.
bool openable(const std::string& word, const Args& rest = {});

// The executable's entry: runs one command and gives the exit status.
int Main(const Args& argv);

base::Error runVersion(const Args& args);
base::Error runInit(const Args& args);
base::Error runWrite(const Args& args);
base::Error runGrant(const Args& args);
base::Error runRevoke(const Args& args);
base::Error runMerge(const Args& args);
base::Error runBranch(const Args& args);
base::Error runKeys(const Args& args);
base::Error runShow(const Args& args);
base::Error runLog(const Args& args);
base::Error runVerify(const Args& args);
base::Error runRecover(const Args& args);
base::Error runShare(const Args& args);
base::Error runUnshare(const Args& args);
base::Error runCovenants(const Args& args);
base::Error runAnnounce(const Args& args);
base::Error runPassphrase(const Args& args);
base::Error runRecovery(const Args& args);
base::Error runSlots(const Args& args);
base::Error runBond(const Args& args);
base::Error runDaemon(const Args& args);
base::Error runBind(const Args& args);
base::Error runBound(const Args& args);

// The sentence surface's arguments: the vault, and everything else for the
// flag reader (a flag's value kept with it, "--" ending the walk).
struct Split {
  std::string vault;
  Args flags;
};
Split split(const Args& args);

// The sentence surface under the program name `name`; the exit status.
int runSurface(const std::string& name, const Args& args);

// Prints each warning to standard error as "warning: " and its message.
void printWarnings(const std::vector<base::Error>& warnings);

}  // namespace velt::cli
