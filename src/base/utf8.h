// UTF-8 helpers: decoding runes the forgiving way, validity, counting and
// padding by characters, printability.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velt::base {

constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t rune;  // kRuneError for an invalid or short sequence
  int size;       // bytes consumed: 1 for an invalid byte, 0 only at the end
};

// Decodes the first rune of `s`. Surrogates, overlong forms and values above
// U+10FFFF are invalid and give {kRuneError, 1}.
Rune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of `r` (kRuneError for values that are not runes).
void AppendRune(std::string& out, char32_t r);

bool ValidUTF8(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Number of runes, counting each invalid byte as one.
size_t RuneCount(std::string_view s);

// `s` padded on the right with blanks to `width` characters; longer text is
// left as it is.
std::string PadRight(std::string_view s, size_t width);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// Whether a character steers a terminal or the direction of a line instead of
// showing: the C0 controls (line feed and tab among them), DEL, the C1
// controls U+0080 to U+009F, and the bidirectional embeddings and overrides
// (U+202A to U+202E) and isolates (U+2066 to U+2069). What is printed from
// data writes these as escapes (term/escape.h); names refuse them.
constexpr bool IsControl(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

// Whether any character of `s` is a control (IsControl); an invalid byte is
// none.
bool HasControl(std::string_view s);

// White space: tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0 and the space, line and paragraph separators.
bool IsSpace(char32_t r);

// `s` without the white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace velt::base
