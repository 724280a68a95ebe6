// Byte strings and their text forms: hexadecimal and standard Base64.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velt::base {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Views the characters of a text as bytes, and bytes as text.
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes ToBytes(std::string_view s) {
  ByteView b = AsBytes(s);
  return Bytes(b.begin(), b.end());
}

// The value of one hexadecimal digit of either case, or -1.
int HexDigit(char c);

// Lowercase hexadecimal, two digits a byte.
std::string Hex(ByteView bytes);
// Decodes hexadecimal of either case. Fails on an odd length
// ("encoding/hex: odd length hex string") or a character that is not a
// hexadecimal digit ("encoding/hex: invalid byte: U+0067 'g'").
Result<Bytes> Unhex(std::string_view text);

// Standard Base64 with padding.
std::string Base64(ByteView bytes);
// Decodes standard Base64 with padding; fails naming the offset of the first
// bad input byte ("illegal base64 data at input byte 4").
Result<Bytes> Unbase64(std::string_view text);

}  // namespace velt::base
