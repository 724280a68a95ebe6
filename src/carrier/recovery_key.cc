/*
 * Turns a 32-byte recovery key into text for a person to write down, and such text back into the
 * key. Both directions treat the key as 16 groups of 16 bits and fold them with exclusive or into
 * a 17th, which the parser recomputes and compares before it hands the key out.
 */
#include "carrier/recovery_key.h"

#include <cstdint>

#include "base/bytes.h"

namespace velt::carrier {

namespace {

constexpr size_t kGroups = kRecoveryKeySize / 2;  // of the key, each 16 bits
constexpr char kDigits[] = "0123456789abcdef";

// High byte first: 0x1f and 0x3a give 0x1f3a, so the text shows the bytes in their own order.
uint16_t groupAt(const uint8_t* bytes, size_t g) {
  return static_cast<uint16_t>(bytes[2 * g] << 8 | bytes[2 * g + 1]);
}

}  // namespace

base::Secret RecoveryKeyText(const base::Secret& key) {
  // 17 groups of four digits and 16 dashes.
  base::Secret out((kGroups + 1) * 5 - 1);
  uint8_t* at = out.data();
  uint16_t check = 0;
  auto put = [&](uint16_t g, bool last) {
    for (int shift = 12; shift >= 0; shift -= 4) {
      *at++ = static_cast<uint8_t>(kDigits[(g >> shift) & 0xF]);
    }
    if (!last) {
      *at++ = '-';
    }
  };
  for (size_t g = 0; g < kGroups; ++g) {
    uint16_t v = groupAt(key.data(), g);
    check ^= v;
    put(v, false);
  }
  put(check, true);
  return out;
}

base::Result<base::Secret> ParseRecoveryKey(std::string_view text) {
  base::Secret key(kRecoveryKeySize);
  uint16_t groups[kGroups + 1] = {};
  size_t digits = 0;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    int d = base::HexDigit(c);
    if (d < 0) {
      return base::Error::New(
          "recovery key: only hex digits, dashes and spaces make a recovery key");
    }
    // Tested before the digit is stored: after 68 digits the index below would be 17, past the end
    // of groups.
    if (digits == (kGroups + 1) * 4) {
      return base::Error::New("recovery key: too long: a recovery key is 17 groups of 4 digits");
    }
    groups[digits / 4] = static_cast<uint16_t>(groups[digits / 4] << 4 | d);
    ++digits;
  }
  if (digits != (kGroups + 1) * 4) {
    return base::Error::New("recovery key: too short: a recovery key is 17 groups of 4 digits");
  }
  uint16_t check = 0;
  for (size_t g = 0; g < kGroups; ++g) {
    check ^= groups[g];
    key.data()[2 * g] = static_cast<uint8_t>(groups[g] >> 8);
    key.data()[2 * g + 1] = static_cast<uint8_t>(groups[g] & 0xFF);
  }
  // Compared before the loop below clears the groups, the check group among them.
  bool right = check == groups[kGroups];
  for (uint16_t& g : groups) {
    g = 0;
  }
  if (!right) {
    return base::Error::New(
        "recovery key: a group is mistyped (the last group does not check); type it again");
  }
  return key;
}

}  // namespace velt::carrier
