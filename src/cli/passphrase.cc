#include "cli/passphrase.h"

#include <unistd.h>

#include <string>

#include "base/file.h"
#include "shell/passphrase.h"

namespace velt::cli {

base::Result<base::Secret> passphrase(FlagSet& flags) {
  VELT_TRY(answerHelp(flags));
  if (const std::string& file = flags.Str("passphrase-file"); !file.empty()) {
    return shell::fromFileText(file == "-" ? base::ReadAll(STDIN_FILENO, "/dev/stdin")
                                           : base::ReadFile(file));
  }
  // The environment, then the terminal: the same order as the sentence surface.
  return shell::Passphrase();
}

}  // namespace velt::cli
