/*
 * Chooses where a command's passphrase comes from, with --passphrase-file ahead of all that
 * term::Passphrase tries, and keeps two flags from sharing standard input.
 */
#include "cli/passphrase.h"

#include <unistd.h>

#include "base/io.h"

namespace velt::cli {

base::Result<base::Secret> passphrase(FlagSet& flags, term::Confirm confirm) {
  VELT_TRY(answerHelp(flags));
  if (const std::string& file = flags.Str("passphrase-file"); !file.empty()) {
    // The file wins over the environment, but a passphrase there is still forgotten, and before
    // the read, so a failed read does not skip it.
    term::forgetPassphraseFromEnvironment();
    base::Result<base::Secret> read =
        file == "-" ? base::ReadSecretStream(STDIN_FILENO, term::kPassphraseLimit, "standard input")
                    : base::ReadSecretFile(file, term::kPassphraseLimit);
    if (!read.ok()) {
      return read.error();
    }
    return term::withoutLineEnds(*read);
  }
  // The environment, then the terminal: the same order as the sentence surface.
  return term::Passphrase(confirm);
}

base::Error oneReadsStandardInput(const FlagSet& flags, const std::string& flag) {
  if (flags.Str(flag) == "-" && flags.Str("passphrase-file") == "-") {
    return base::Errorf(
        "--{} - and --passphrase-file - cannot both read standard input; name a file for one",
        flag);
  }
  return {};
}

}  // namespace velt::cli
