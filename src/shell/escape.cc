/*
 * Copies text one decoded character at a time, keeping its original bytes or writing a printable
 * escape instead, and puts counts into words.
 */
#include "shell/escape.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace velt::shell {

std::string escapePayload(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    base::Rune r = base::DecodeRune(bytes);
    std::string_view one = bytes.substr(0, static_cast<size_t>(r.size));
    // The decoded size must be at least 1 even for a bad byte, or the loop would never end.
    bytes.remove_prefix(static_cast<size_t>(r.size));
    char32_t c = r.rune;
    if (c == '\n') {
      out += '\n';
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2066 && c <= 0x2069) || c == base::kRuneError) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += one;
    }
  }
  return out;
}

std::string countOf(size_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

}  // namespace velt::shell
