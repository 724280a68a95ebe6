/*
 * Turns a payload into a short piece of one line: its first 40 characters when it is readable
 * text, otherwise its size and leading bytes in hex.
 */
#include "cli/preview.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace velt::cli {

namespace {

constexpr size_t kTextChars = 40;
constexpr size_t kHexDigits = 24;

// The line feed is folded into a blank; every other control is one the
// terminal would act on.
bool binaryRune(char32_t r) { return r == base::kRuneError || (r != '\n' && base::IsControl(r)); }

}  // namespace

std::string preview(base::ByteView payload) {
  if (payload.empty()) {
    return "";
  }
  std::string_view text = base::AsText(payload);
  std::string shown;
  size_t chars = 0;
  bool cut = false;
  // Decoding goes on past the cut, because one binary rune anywhere turns the whole preview into
  // hex.
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text.substr(i));
    if (binaryRune(r.rune)) {
      std::string hex = base::Hex(payload);
      // 24 digits are 12 bytes: a 20-byte payload has 40 digits and loses the last 16.
      if (hex.size() > kHexDigits) {
        hex = hex.substr(0, kHexDigits) + "...";
      }
      return fmt::format("<{} bytes> {}", payload.size(), hex);
    }
    if (chars < kTextChars) {
      if (r.rune == '\n') {
        shown += ' ';
      } else {
        shown.append(text.substr(i, r.size));
      }
    } else {
      cut = true;
    }
    ++chars;
    i += r.size;
  }
  return cut ? shown + "..." : shown;
}

}  // namespace velt::cli
