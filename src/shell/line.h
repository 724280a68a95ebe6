// The line surface: sentences read from standard input one line at a time,
// replies on standard output, the prompt and remarks on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vault/session.h"

namespace velt::shell {

// The longest line read; a longer one ends the input.
inline constexpr size_t kLineLimit = 1 << 20;

inline constexpr std::string_view kGoneLine =
    "gone. The ledger is closed, everything where it was.";

// Parses and carries out one sentence and prints its reply and a line feed
// on standard output. A line that is no sentence is "I do not know that
// sentence — "?" lists the ones I do".
base::Error runLine(vault::Session& s, std::string_view line);

// "velt — your event ledger.  vault: PATH", and how to go on.
void greet(std::FILE* out, const std::string& vault);

// Every sentence with what it does.
void showSentences(std::FILE* out);

// Reads sentences until the end of input or "go"; the exit status, which
// is 1 when input is not a terminal and any sentence was refused.
int runLoop(vault::Session& s, bool on_terminal);

}  // namespace velt::shell
