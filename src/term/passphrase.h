// Asking for a passphrase on the controlling terminal, with echo off, and
// taking one from the environment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace velt::term {

enum class Echo { kShown, kHidden };
// Whether a passphrase asked on the terminal is asked a second time and must
// match: for a new carrier, where a typing slip would seal it for good.
enum class Confirm { kOnce, kTwice };

// The longest passphrase read from a file, standard input or the terminal.
inline constexpr size_t kPassphraseLimit = 65536;

// From VELT_PASSPHRASE_FILE (a regular file of at most kPassphraseLimit
// bytes, trailing line ends removed), else VELT_PASSPHRASE (taken from the
// environment once: see takePassphraseFromEnvironment), else asked on the
// terminal (twice with Confirm::kTwice: "the two passphrases differ").
base::Result<base::Secret> Passphrase(Confirm confirm = Confirm::kOnce);

// Whether Passphrase takes the passphrase from the environment rather than
// asking: VELT_PASSPHRASE_FILE set and not empty, or a VELT_PASSPHRASE not
// empty taken and not used yet.
bool passphraseFromEnvironment();

// Moves VELT_PASSPHRASE out of the environment: its value is kept in locked
// memory for the next Passphrase, the bytes of its "VELT_PASSPHRASE=..."
// text are overwritten with zeros where they lie (so that neither
// /proc/PID/environ nor a child process ever sees them) and the variable is
// removed. The executable does this first; Passphrase does it too.
void takePassphraseFromEnvironment();

// Wipes a passphrase taken from the environment that will not be used,
// because the passphrase comes from somewhere else.
void forgetPassphraseFromEnvironment();

// A hidden question that must be answered ("no passphrase was given").
base::Result<base::Secret> ask(std::string_view prompt);

// One question on /dev/tty. With Echo::kHidden the answer is not echoed; the
// terminal's settings come back however the question ends, an interrupt or
// terminate signal included (the process then ends as that signal ends it).
// What was typed ahead of the question is kept. An end of input before
// anything was typed is the read error "read /dev/tty: EOF".
base::Result<base::Secret> fromTTY(std::string_view prompt, Echo echo);

// A question on /dev/tty answered as it is shown while typed.
base::Result<std::string> askShown(std::string_view prompt);

// `text` without its trailing carriage returns and line feeds.
std::string_view trimLineEnds(std::string_view text);

// A passphrase read whole: its trailing line ends removed.
base::Secret withoutLineEnds(const base::Secret& read);

}  // namespace velt::term
