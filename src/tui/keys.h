// Keys from the bytes a terminal in raw mode sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::tui {

enum class KeyKind {
  kNone = 0,  // nothing to act on: an ignored sequence or byte
  kChar = 1,  // a typed character, with its text
  kEnter = 2,
  kBackspace = 3,
  kEscape = 4,
  kTab = 5,
  kUp = 6,
  kDown = 7,
  kLeft = 8,
  kRight = 9,
  kInterrupt = 10,  // Ctrl-C
  kPageUp = 11,
  kPageDown = 12,
  kHome = 13,
  kEnd = 14,
};

struct Key {
  KeyKind kind = KeyKind::kNone;
  std::string text;  // the character, for kChar
};

struct Decoded {
  Key key;
  size_t consumed = 0;  // 0: wait for more bytes
};

// Whether more than this long has passed since the first undecoded byte
// arrived decides whether a lone escape is the Escape key or the start of a
// sequence still on its way, and whether a partial UTF-8 character is given
// up.
inline constexpr int kEscapeMillis = 120;

// The first key at the front of `bytes`. With `expired` false, an escape or
// a UTF-8 character that may still be completing waits (consumes nothing);
// with it true, every non-empty input consumes at least one byte.
Decoded decode(std::string_view bytes, bool expired);

}  // namespace velt::tui
