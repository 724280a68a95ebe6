/*
 * Turns text into a double-quoted, escaped form and shows single runes as U+ codes. Quote takes
 * one rune at a time from DecodeRune and tests in a fixed order: bad byte, quote or backslash,
 * printable, then escape.
 */
#include "base/quote.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace velt::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes the lowest `digits` hex digits, highest first: 0x1B with 2 digits gives shift 4, then 0,
// so "1b".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kLowerHex[v >> shift & 0xF];
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    Rune d = DecodeRune(s.substr(i));
    // A genuine U+FFFD has size 3 and is kept as a printable rune.
    if (d.size == 1 && d.rune == kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(s[i]), 2);
      i += 1;
      continue;
    }
    char32_t r = d.rune;
    i += d.size;
    // Must come before IsPrint, which accepts both characters and would leave them unescaped.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          AppendHex(out, r, 4);
        } else {
          out += "\\U";
          AppendHex(out, r, 8);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatRune(char32_t r) {
  std::string out = fmt::format("U+{:04X}", static_cast<uint32_t>(r));
  if (IsPrint(r)) {
    out += " '";
    AppendRune(out, r);
    out += "'";
  }
  return out;
}

}  // namespace velt::base
