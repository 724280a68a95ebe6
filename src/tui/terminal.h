// The terminal the screen runs on: whether a file is one, its size, whether
// colour is wanted, and raw mode.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "term/terminal_guard.h"
#include "tui/render.h"

namespace velt::tui {

// Whether the descriptor is a terminal; one that cannot be examined is not.
bool isTerminal(int fd);

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The window size of the terminal, else COLUMNS and LINES when both are
// positive integers, else none.
std::optional<Size> size(int fd);

struct Look {
  Size size;
  Colour colour = Colour::kOff;
};
// The size of `in` (80 x 26 when there is none), and colour unless NO_COLOR
// is set and not empty, TERM is "dumb" or `out` is no terminal.
Look detect(int in, int out);

// What waiting for input gave: bytes, nothing within the wait, or the end:
// the terminal hung up, or reads as ended although it said it had input.
// Nothing more will come from an ended terminal; reading on would spin.
enum class Input { kBytes, kNothing, kEnded };
// Waits at most `wait` for input and appends at most 64 bytes of it to
// `buffer`.
base::Result<Input> readInput(int fd, std::chrono::milliseconds wait, std::string& buffer);

// Raw mode on `in`: bytes come one by one as typed, nothing is echoed, and a
// read returns after at most a tenth of a second. The guard gives the
// settings back when it goes, and on an ending signal after writing
// `farewell` to `out`.
base::Result<std::unique_ptr<term::TerminalGuard>> raw(int in, int out, std::string_view farewell);

}  // namespace velt::tui
