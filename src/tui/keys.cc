#include "tui/keys.h"

namespace velt::tui {

namespace {

Decoded one(KeyKind kind, size_t consumed = 1) { return Decoded{Key{kind, {}}, consumed}; }

// The length of the UTF-8 sequence that `lead` begins, 0 for a byte that
// begins none.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

// Whether `b` may follow at position i (from 1) of the sequence begun by
// `lead`: no overlong forms, no surrogates, nothing above U+10FFFF.
bool continues(unsigned char lead, size_t i, unsigned char b) {
  if (i == 1) {
    if (lead == 0xE0) {
      return b >= 0xA0 && b <= 0xBF;
    }
    if (lead == 0xED) {
      return b >= 0x80 && b <= 0x9F;
    }
    if (lead == 0xF0) {
      return b >= 0x90 && b <= 0xBF;
    }
    if (lead == 0xF4) {
      return b >= 0x80 && b <= 0x8F;
    }
  }
  return b >= 0x80 && b <= 0xBF;
}

Decoded utf8(std::string_view bytes, bool expired) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  size_t n = sequenceLength(lead);
  if (n == 0) {
    return one(KeyKind::kNone);
  }
  for (size_t i = 1; i < n; ++i) {
    if (i >= bytes.size()) {
      return expired ? one(KeyKind::kNone) : Decoded{};
    }
    if (!continues(lead, i, static_cast<unsigned char>(bytes[i]))) {
      return one(KeyKind::kNone);
    }
  }
  return Decoded{Key{KeyKind::kChar, std::string(bytes.substr(0, n))}, n};
}

// The key of a sequence ending in "~", by its first parameter: Home and End
// as the terminals that number them send them, PgUp and PgDn.
KeyKind tilde(std::string_view params) {
  std::string_view first = params.substr(0, params.find(';'));
  if (first == "1" || first == "7") {
    return KeyKind::kHome;
  }
  if (first == "4" || first == "8") {
    return KeyKind::kEnd;
  }
  if (first == "5") {
    return KeyKind::kPageUp;
  }
  if (first == "6") {
    return KeyKind::kPageDown;
  }
  return KeyKind::kNone;
}

// ESC "[": parameter and intermediate bytes up to a final byte.
Decoded csi(std::string_view bytes, bool expired) {
  for (size_t i = 2; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b <= 0x3F) {
      continue;
    }
    if (b < 0x40 || b > 0x7E) {
      // Not part of a sequence: what came before it is ignored, and the
      // byte is decoded on its own (Ctrl-C still interrupts).
      return one(KeyKind::kNone, i);
    }
    switch (b) {
      case 'A':
        return one(KeyKind::kUp, i + 1);
      case 'B':
        return one(KeyKind::kDown, i + 1);
      case 'C':
        return one(KeyKind::kRight, i + 1);
      case 'D':
        return one(KeyKind::kLeft, i + 1);
      case 'H':
        return one(KeyKind::kHome, i + 1);
      case 'F':
        return one(KeyKind::kEnd, i + 1);
      case '~':
        return one(tilde(bytes.substr(2, i - 2)), i + 1);
      default:
        return one(KeyKind::kNone, i + 1);
    }
  }
  return expired ? one(KeyKind::kEscape) : Decoded{};
}

}  // namespace

Decoded decode(std::string_view bytes, bool expired) {
  if (bytes.empty()) {
    return Decoded{};
  }
  auto b = static_cast<unsigned char>(bytes[0]);
  switch (b) {
    case 0x03:
      return one(KeyKind::kInterrupt);
    case 0x08:
    case 0x7F:
      return one(KeyKind::kBackspace);
    case 0x09:
      return one(KeyKind::kTab);
    case 0x0A:
    case 0x0D:
      return one(KeyKind::kEnter);
    case 0x1B:
      if (bytes.size() == 1) {
        return expired ? one(KeyKind::kEscape) : Decoded{};
      }
      if (bytes[1] == '[') {
        return csi(bytes, expired);
      }
      return one(KeyKind::kEscape);
    default:
      break;
  }
  if (b < 0x20) {
    return one(KeyKind::kNone);
  }
  if (b < 0x7F) {
    return Decoded{Key{KeyKind::kChar, std::string(1, static_cast<char>(b))}, 1};
  }
  return utf8(bytes, expired);
}

}  // namespace velt::tui
