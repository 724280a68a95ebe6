// Where a plumbing command finds the carrier's passphrase.
#pragma once

#include "base/result.h"
#include "base/secret.h"
#include "cli/flags.h"

namespace velt::cli {

// Answers help first (see answerHelp); otherwise tries, in order, the
// --passphrase-file flag ("-" reads standard input), VELT_PASSPHRASE_FILE,
// VELT_PASSPHRASE and the terminal prompt. Trailing line ends of a file are
// removed; anything else is part of the passphrase.
base::Result<base::Secret> passphrase(FlagSet& flags);

}  // namespace velt::cli
