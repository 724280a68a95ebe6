// Announcements: at most 51 bytes telling that a ledger has reached a head.
// velt writes them (announce) and reads them back to check a ledger against
// what it announced earlier (check.h).
//
// Encoding (numbers big-endian):
//   0   1  magic 0x56 ('V')
//   1   1  version 0x01
//   2   1  0x01 when optional fields follow, else 0x00
//   3   8  the ledger's genesis identifier, its first 8 bytes
//   11  8  the head's identifier, its first 8 bytes
//   19  …  optional fields, each type:u8 length:u8 value, in this order:
//          1  count    2 bytes       when the count is not 0
//          2  address  1 to 24 bytes when the address hint is not empty
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"

namespace velt::announce {

inline const base::Error kOverLimit = base::Error::Kind("announce: over limit");
inline const base::Error kNotAnnouncement = base::Error::Kind("announce: not an announcement");

inline constexpr uint8_t kMagic = 0x56;
inline constexpr uint8_t kVersion = 0x01;
inline constexpr uint8_t kTypeCount = 1;
inline constexpr uint8_t kTypeAddress = 2;
inline constexpr size_t kShortSize = 8;
inline constexpr size_t kHeaderSize = 19;
inline constexpr size_t kMaxSize = 51;
inline constexpr size_t kMaxAddress = 24;
static_assert(kHeaderSize == 3 + 2 * kShortSize);

// The first 8 bytes of an identifier; written as 16 hex digits.
struct Short {
  std::array<uint8_t, kShortSize> bytes{};
  std::string String() const;
};
Short ShortOf(const frame::ID& id);

struct Announcement {
  Short ledger;
  Short head;
  uint16_t count = 0;   // accepted events, clipped; 0 for not given
  std::string address;  // at most 24 bytes of UTF-8 without NUL; empty for not given

  // Fails on an address hint over 24 bytes (kOverLimit), not valid UTF-8 or
  // holding a NUL, and on a whole over 51 bytes (kOverLimit).
  base::Result<base::Bytes> Encode() const;
  // "ledger=<ledger> head=<head>" (both shortened), then " count=<count>" and
  // " address=<the hint quoted>" when given.
  std::string String() const;
};

// The two identifiers shortened, the count clipped to 0..65535 and the
// address cut to 24 bytes without splitting a character.
Announcement New(const frame::ID& ledger, const frame::ID& head, int64_t count,
                 std::string_view address);

// Reads the bytes of one announcement: exactly the encoding Encode writes
// (the magic, version 1, the flag byte telling whether fields follow, each
// optional field at most once and in order, a count not 0, an address hint
// that Encode would write), so that what decodes encodes back to the same
// bytes. Anything else fails with kNotAnnouncement, its message followed by
// ": " and what is wrong.
base::Result<Announcement> Decode(base::ByteView bytes);

// The longest text of announcements read (a file or standard input).
inline constexpr size_t kTextLimit = 65536;

// Reads what `velt announce` printed: one announcement in hexadecimal a
// line. Blank lines are skipped, and so are lines that begin with a blank or
// a tab (announce's own description of the line before, when its standard
// error was kept with its output). Every other line must be one; the first
// that is not fails with "line {}: " and its error. Text with none fails with
// kNotAnnouncement ("...: no announcement in it").
base::Result<std::vector<Announcement>> ReadText(std::string_view text);
// ReadText of a regular file of at most kTextLimit bytes, read through the
// bounded read; errors begin with the path.
base::Result<std::vector<Announcement>> ReadFile(const std::string& path);

}  // namespace velt::announce
