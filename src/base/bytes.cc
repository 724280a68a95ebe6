/*
 * Converts bytes to and from hexadecimal and Base64. Encoders can't fail; decoders check each
 * character and return an error for the first fault they meet. Base64 decoding is split in two so
 * that Unbase64() can wipe a partial result that unbase64Into() left behind on failure.
 */
#include "base/bytes.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/secret.h"

namespace velt::base {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' as well, so the decoder has to look for padding before it calls this.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

Error BadBase64(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string Hex(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The high half comes first: 0x7f becomes '7', then 'f'.
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<Bytes> Unhex(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // When both digits of a pair are bad, the first one is named.
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Errorf("encoding/hex: invalid byte: {}", QuoteRuneOfByte(static_cast<uint8_t>(bad)));
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (i < text.size()) {
    // A lone last character is checked as a digit before the length is blamed: "abc" is an odd
    // length, but "abg" is an invalid byte.
    if (HexDigit(text[i]) < 0) {
      return Errorf("encoding/hex: invalid byte: {}",
                    QuoteRuneOfByte(static_cast<uint8_t>(text[i])));
    }
    return Error::New("encoding/hex: odd length hex string");
  }
  return out;
}

std::string Base64(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit digits from the top: "foo" is 0x666f6f and
    // gives "Zm9v".
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += kBase64Alphabet[v >> 6 & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One or two bytes are left. The missing ones count as zero bits and '=' fills the group: "f"
  // gives "Zg==", "fo" gives "Zm8=".
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) {
      v |= uint32_t{bytes[i + 1]} << 8;
    }
    out += kBase64Alphabet[v >> 18 & 63];
    out += kBase64Alphabet[v >> 12 & 63];
    out += rest == 2 ? kBase64Alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

// Decodes into `out`, whose room is set aside first so that it never moves.
Error unbase64Into(std::string_view text, Bytes& out) {
  // Enough for any input that decodes, since an incomplete group fails before it adds bytes. If
  // the buffer grew, old copies would be left in freed memory, out of reach of the caller's wipe.
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  while (i < text.size()) {
    int vals[4];
    int have = 0;
    size_t start = i;
    for (; have < 4 && i < text.size(); ++i, ++have) {
      // Stops without stepping over '=', so i stands on the first pad when the padding is checked.
      if (text[i] == '=') {
        break;
      }
      vals[have] = Base64Value(text[i]);
      if (vals[have] < 0) {
        return BadBase64(i);
      }
    }
    if (have == 4) {
      uint32_t v = uint32_t(vals[0]) << 18 | uint32_t(vals[1]) << 12 | uint32_t(vals[2]) << 6 |
                   uint32_t(vals[3]);
      out.push_back(v >> 16);
      out.push_back(v >> 8 & 0xff);
      out.push_back(v & 0xff);
      continue;
    }
    // A short quantum: it must be completed by padding and end the input.
    if (have < 2) {
      // One digit holds just 6 bits, too few for a byte. "Z===" fails at offset 1, where a second
      // digit was due.
      return BadBase64(have == 0 ? start : i);
    }
    size_t pads = 4 - have;
    for (size_t p = 0; p < pads; ++p) {
      if (i + p >= text.size() || text[i + p] != '=') {
        // Names the first place where a pad is missing: "Zg=" fails at 3, the end of the text.
        return BadBase64(i + p >= text.size() ? text.size() : i + p);
      }
    }
    // Padding must end the input: "Zg==Zg==" fails at offset 4.
    if (i + pads != text.size()) {
      return BadBase64(i + pads);
    }
    // Two digits yield one byte and three yield two.
    uint32_t v = uint32_t(vals[0]) << 18 | uint32_t(vals[1]) << 12;
    if (have == 3) {
      v |= uint32_t(vals[2]) << 6;
    }
    out.push_back(v >> 16);
    if (have == 3) {
      out.push_back(v >> 8 & 0xff);
    }
    i = text.size();
  }
  return {};
}

}  // namespace

Result<Bytes> Unbase64(std::string_view text) {
  Bytes out;
  if (Error err = unbase64Into(text, out)) {
    // What was decoded before the fault may be key material: leave none of
    // it in freed memory.
    WipeBytes(out);
    return err;
  }
  return out;
}

}  // namespace velt::base
