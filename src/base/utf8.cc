/*
 * Decodes, encodes, checks and trims UTF-8. The scanning functions loop over DecodeRune, which
 * consumes at least one byte of non-empty input, so they get past bad bytes and end. A bad byte
 * gives kRuneError with size 1 and a genuine U+FFFD gives it with size 3, so both fields are
 * needed to tell them apart. Character classes come from utf8proc categories.
 */
#include "base/utf8.h"

#include <utf8proc.h>

namespace velt::base {

Rune DecodeRune(std::string_view s) {
  if (s.empty()) {
    return {kRuneError, 0};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[0];
  if (c < 0x80) {
    return {c, 1};
  }
  int need;
  char32_t r;
  char32_t min;
  // C0 and C1 could start only overlong forms, and F5 upwards only values past U+10FFFF, so they
  // end in the error branch with stray continuation bytes. `min` is the smallest value that needs
  // the chosen length.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // Keeps the loop below from reading past the end. A sequence cut short costs one byte, and
  // decoding resumes at the next.
  if (s.size() < static_cast<size_t>(need) + 1) {
    return {kRuneError, 1};
  }
  for (int i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      return {kRuneError, 1};
    }
    // For C3 A9, r starts as 0x03 and becomes 0x03 << 6 | 0x29, which is 0xE9.
    r = r << 6 | (p[i] & 0x3F);
  }
  // E0 80 80 arrives here with r at 0, below its min of 0x800, and is refused as overlong.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    return {kRuneError, 1};
  }
  return {r, need + 1};
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so 0xD800 is written as EF BF BD and the output stays
  // valid.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    r = kRuneError;
  }
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) {
      return false;
    }
    i += r.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (ValidUTF8(s)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    Rune r = DecodeRune(s.substr(i));
    // One bad byte grows to three here; a genuine U+FFFD takes the other branch and is copied.
    if (r.rune == kRuneError && r.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    i += DecodeRune(s.substr(i)).size;
  }
  return n;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = RuneCount(s);
  // The width counts runes, not bytes: a two-byte "é" padded to 3 gets two blanks.
  if (n < width) {
    out.append(width - n, ' ');
  }
  return out;
}

bool IsPrint(char32_t r) {
  if (r == ' ') {
    return true;
  }
  // Comes before the cast below, which would make the largest values negative.
  if (r > 0x10FFFF) {
    return false;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Spaces other than ASCII, such as U+00A0, land here with control, format and unassigned
    // characters, so Quote escapes them.
    default:
      return false;
  }
}

bool HasControl(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (IsControl(r.rune)) {
      return true;
    }
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  return false;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  // The switch above already holds the white space below 0x100, so no lookup is needed.
  if (r < 0x100) {
    return false;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!IsSpace(r.rune) || (r.rune == kRuneError && r.size == 1)) {
      break;
    }
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  // From the end: step back over one character at a time.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    // Backs up over continuation bytes to a possible lead byte, spanning at most four bytes, the
    // longest form. For a final E3 80 80, start moves from size - 1 to size - 3.
    while (start > 0 && s.size() - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    Rune r = DecodeRune(s.substr(start));
    // The rune must end exactly where the text does. With a space followed by a stray 0x80, the
    // space decodes with size 1, one byte short of the end, and trimming stops.
    if (start + static_cast<size_t>(r.size) != s.size() || !IsSpace(r.rune)) {
      break;
    }
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace velt::base
