/*
 * Turns bytes into text that can be shown on a terminal without control characters taking effect.
 * Both public functions run the same loop, which copies printable ASCII in runs and decodes the
 * rest one rune at a time; the Lines value decides how line breaks and undecodable bytes come out.
 */
#include "term/escape.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace velt::term {

namespace {

enum class Lines { kKeep, kFold };

bool plainASCII(char ch) {
  auto b = static_cast<unsigned char>(ch);
  return b >= 0x20 && b < 0x7F;
}

// The escape of a control character.
void appendEscape(std::string& out, char32_t c, Lines lines) {
  // A tab is spelled out in both modes. A carriage return gets its short form only when folding;
  // with kKeep it falls through to the hex form and shows as \x0d.
  if (c == '\t') {
    out += "\\t";
  } else if (lines == Lines::kFold && c == '\n') {
    out += "\\n";
  } else if (lines == Lines::kFold && c == '\r') {
    out += "\\r";
  } else if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
  } else {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  }
}

std::string escape(std::string_view bytes, Lines lines) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t plain = 0;
    while (plain < bytes.size() && plainASCII(bytes[plain])) {
      ++plain;
    }
    out.append(bytes.substr(0, plain));
    bytes.remove_prefix(plain);
    if (bytes.empty()) {
      break;
    }
    base::Rune r = base::DecodeRune(bytes);
    const char32_t c = r.rune;
    // The test is on the rune, not its size, so a replacement character already in the input is
    // treated like a bad byte.
    if (c == base::kRuneError) {
      if (lines == Lines::kKeep) {
        out += "\\ufffd";
      } else {
        base::AppendRune(out, base::kRuneError);
      }
    } else if (lines == Lines::kKeep && c == '\n') {
      out += '\n';
    } else if (base::IsControl(c)) {
      appendEscape(out, c, lines);
    } else {
      out.append(bytes.substr(0, static_cast<size_t>(r.size)));
    }
    bytes.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

}  // namespace

std::string Escape(std::string_view bytes) { return escape(bytes, Lines::kKeep); }

std::string EscapeLine(std::string_view bytes) { return escape(bytes, Lines::kFold); }

}  // namespace velt::term
