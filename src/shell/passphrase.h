// Asking for a passphrase on the controlling terminal, with echo off.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace velt::shell {

enum class Echo { kShown, kHidden };

// From VELT_PASSPHRASE_FILE (trailing line ends removed), else
// VELT_PASSPHRASE, else asked on the terminal.
base::Result<base::Secret> Passphrase();

// A hidden question that must be answered ("no passphrase was given").
base::Result<base::Secret> ask(std::string_view prompt);

// One question on /dev/tty; with Echo::kHidden the answer is not echoed.
base::Result<base::Secret> fromTTY(std::string_view prompt, Echo echo);

// `text` without its trailing carriage returns and line feeds.
std::string_view trimLineEnds(std::string_view text);

// The passphrase held by text that was read from a file: its trailing line
// ends removed, the text itself wiped. A reading error is returned as it is.
base::Result<base::Secret> fromFileText(base::Result<std::string> read);

}  // namespace velt::shell
