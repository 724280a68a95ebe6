/*
 * Builds announcements and turns them into bytes or one line of text. New makes the count and the
 * address length fit, but does not look at the address's characters. Encode checks the address
 * itself, because the fields are open to a caller and Decode relies on it to judge an address it
 * has read.
 */
#include "announce/announce.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "base/utf8.h"

namespace velt::announce {

Short ShortOf(const frame::ID& id) {
  Short s;
  std::copy_n(id.bytes().begin(), kShortSize, s.bytes.begin());
  return s;
}

std::string Short::String() const { return base::Hex(bytes); }

Announcement New(const frame::ID& ledger, const frame::ID& head, int64_t count,
                 std::string_view address) {
  Announcement a;
  a.ledger = ShortOf(ledger);
  a.head = ShortOf(head);
  // Clamped before the narrowing cast: 70000 becomes 65535, where the cast alone would wrap it to
  // 4464. A negative count becomes 0, which reads as not given.
  a.count = static_cast<uint16_t>(std::clamp<int64_t>(count, 0, 65535));
  if (address.size() > kMaxAddress) {
    size_t cut = kMaxAddress;
    // Never split a character: back off while the first byte left out
    // continues the one before it.
    while (cut > 0 && (static_cast<uint8_t>(address[cut]) & 0xC0) == 0x80) {
      // With 22 letters and then a three-byte character, address[24] and address[23] are
      // continuation bytes, so cut goes from 24 to 22.
      --cut;
    }
    address = address.substr(0, cut);
  }
  a.address = address;
  return a;
}

base::Result<base::Bytes> Announcement::Encode() const {
  if (address.size() > kMaxAddress) {
    return base::Wrapf(kOverLimit, "{}: address hint ({})", address.size());
  }
  if (!base::ValidUTF8(address)) {
    return base::Error::New("announce: address hint is not valid UTF-8");
  }
  if (address.find('\0') != std::string::npos) {
    return base::Error::New("announce: NUL in address hint");
  }
  // Gathered before the header is written, because the flag byte depends on whether any field
  // follows.
  base::Bytes optional;
  if (count != 0) {
    optional.insert(optional.end(), {kTypeCount, 2, static_cast<uint8_t>(count >> 8),
                                     static_cast<uint8_t>(count & 0xff)});
  }
  if (!address.empty()) {
    optional.push_back(kTypeAddress);
    // The length fits one byte, since the address was held to 24 bytes above.
    optional.push_back(static_cast<uint8_t>(address.size()));
    optional.insert(optional.end(), address.begin(), address.end());
  }
  base::Bytes out{kMagic, kVersion, static_cast<uint8_t>(optional.empty() ? 0 : 1)};
  out.insert(out.end(), ledger.bytes.begin(), ledger.bytes.end());
  out.insert(out.end(), head.bytes.begin(), head.bytes.end());
  out.insert(out.end(), optional.begin(), optional.end());
  if (out.size() > kMaxSize) {
    return base::Wrapf(kOverLimit, "{}: {} > {}", out.size(), kMaxSize);
  }
  return out;
}

std::string Announcement::String() const {
  std::string out = fmt::format("ledger={} head={}", ledger.String(), head.String());
  if (count != 0) {
    out += fmt::format(" count={}", count);
  }
  if (!address.empty()) {
    out += " address=" + base::Quote(address);
  }
  return out;
}

}  // namespace velt::announce
