// The full-screen surface's key loop: the terminal in raw mode on its
// alternate screen, keys read and decoded, the picture redrawn after every
// key, when the window's size changes, and when what it shows changed on
// the carrier while nobody typed.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/model.h"
#include "tui/step.h"

namespace velt::tui {

using Snapshot = std::function<shell::Model()>;
// The events of the ledger after the `from` newest, newest first: the window
// of the ledger's order that the ledger view scrolls into.
using Page = std::function<std::vector<shell::EventItem>(size_t from)>;
// Brings what the screen shows up to date with what other processes and
// devices stored; true when the model should be taken again.
using Watch = std::function<bool()>;

// How often the loop watches the carriers while nobody types; it sleeps in
// between.
inline constexpr std::chrono::milliseconds kWatchEvery{500};

// Written when the screen starts: the alternate screen, the cursor hidden,
// home, cleared.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
// Written when it ends, however it ends: the cursor shown, the alternate
// screen left, attributes reset.
inline constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l\x1b[0m";

// Runs the screen on the terminal `in` and `out` until Ctrl-C, a sentence
// that quits, or the end of input. `say` carries out a sentence; `snapshot`
// gives the model to draw, taken at the start, after every sentence, and
// when `watch`, asked every kWatchEvery, says it changed; `page` gives the
// events the ledger view scrolls to when they are past the model's window.
// The terminal is given back as it was on every way out, an ending signal
// included.
base::Error Run(int in, int out, const Say& say, const Snapshot& snapshot, const Page& page,
                const Watch& watch);

}  // namespace velt::tui
