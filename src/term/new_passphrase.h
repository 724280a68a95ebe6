// Where a new passphrase comes from when one is changed: a file, or the
// terminal, asked twice.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "base/secret.h"

namespace velt::term {

// Fewer characters than this draw a warning.
inline constexpr size_t kShortPassphrase = 8;

// The new passphrase: read from `file` when given ("-" for standard input),
// else from the file VELT_NEW_PASSPHRASE_FILE names, else asked on the
// terminal twice ("the two passphrases differ; nothing was changed"); the
// terminal is not asked while the full screen holds it. Trailing line ends
// are removed. An empty one is refused ("a passphrase cannot be empty;
// nothing was changed").
base::Result<base::Secret> NewPassphrase(const std::string& file = "");

// A warning for a passphrase of fewer than kShortPassphrase characters.
std::optional<std::string> ShortWarning(const base::Secret& passphrase);

}  // namespace velt::term
