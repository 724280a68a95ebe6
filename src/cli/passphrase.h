// Where a plumbing command finds the carrier's passphrase.
#pragma once

#include "base/result.h"
#include "base/secret.h"
#include "cli/flags.h"
#include "term/passphrase.h"

namespace velt::cli {

// Answers help first (see answerHelp); otherwise tries, in order, the
// --passphrase-file flag ("-" reads standard input), VELT_PASSPHRASE_FILE,
// VELT_PASSPHRASE and the terminal prompt (asked twice with
// term::Confirm::kTwice). A file must be a regular file and, like standard
// input, hold at most term::kPassphraseLimit bytes. Trailing line ends are
// removed; anything else is part of the passphrase.
base::Result<base::Secret> passphrase(FlagSet& flags, term::Confirm confirm = term::Confirm::kOnce);

// Refuses `flag` and --passphrase-file both given "-": standard input
// carries one of them.
base::Error oneReadsStandardInput(const FlagSet& flags, const std::string& flag);

}  // namespace velt::cli
