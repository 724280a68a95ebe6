// Reading announcements back: the bytes of one, and the text announce prints.
#include <fmt/format.h>

#include <algorithm>

#include "announce/announce.h"
#include "base/io.h"
#include "base/utf8.h"

namespace velt::announce {

namespace {

// Puts the reason behind the kind's own text, and keeps the kind so that base::Is still finds it.
base::Error notOne(std::string_view why) { return base::Wrapf(kNotAnnouncement, "{}: {}", why); }

}  // namespace

base::Result<Announcement> Decode(base::ByteView bytes) {
  // Both size checks come before any byte is read, so the fixed header offsets below are in range.
  if (bytes.size() < kHeaderSize) {
    return notOne(fmt::format("{} bytes, and the shortest is {}", bytes.size(), kHeaderSize));
  }
  if (bytes.size() > kMaxSize) {
    return notOne(fmt::format("{} bytes, and the longest is {}", bytes.size(), kMaxSize));
  }
  if (bytes[0] != kMagic) {
    return notOne(fmt::format("it begins with 0x{:02x}, not 0x{:02x}", bytes[0], kMagic));
  }
  if (bytes[1] != kVersion) {
    return notOne(fmt::format("unknown version {}", bytes[1]));
  }
  // The flag must be 0 or 1 and agree with the size: 19 bytes with flag 1 fail, and so do 23 bytes
  // with flag 0.
  if (bytes[2] > 1 || (bytes[2] == 1) != (bytes.size() > kHeaderSize)) {
    return notOne("its flag byte does not say whether fields follow");
  }
  Announcement a;
  std::copy_n(bytes.begin() + 3, kShortSize, a.ledger.bytes.begin());
  std::copy_n(bytes.begin() + 3 + kShortSize, kShortSize, a.head.bytes.begin());
  // Starts below both field types, so the first field passes. Each later type must be greater than
  // the one before, which rules out repeats and an address before the count.
  uint8_t last = 0;
  for (size_t at = kHeaderSize; at < bytes.size();) {
    if (bytes.size() - at < 2) {
      return notOne("a field is cut short");
    }
    uint8_t type = bytes[at];
    size_t length = bytes[at + 1];
    at += 2;
    // Compares with the bytes left instead of adding length to at. Since at never passes the end,
    // the subtraction cannot wrap.
    if (bytes.size() - at < length) {
      return notOne("a field is cut short");
    }
    base::ByteView value = bytes.subspan(at, length);
    at += length;
    if (type != kTypeCount && type != kTypeAddress) {
      return notOne(fmt::format("unknown field type {}", type));
    }
    if (type <= last) {
      return notOne("its fields are repeated or out of order");
    }
    last = type;
    if (type == kTypeCount) {
      if (length != 2) {
        return notOne(fmt::format("a count of {} bytes", length));
      }
      // High byte first: 01 00 reads as 256.
      a.count = static_cast<uint16_t>(value[0] << 8 | value[1]);
      // Encode leaves a count of 0 out, so accepting one would give the same announcement a second
      // spelling.
      if (a.count == 0) {
        return notOne("a count of 0 is never written");
      }
      continue;
    }
    a.address.assign(base::AsText(value));
    if (a.address.empty()) {
      return notOne("an empty address hint is never written");
    }
    // Encode is run only for its checks on the address; the bytes are dropped. Its message is
    // wrapped anew, so the kind is kNotAnnouncement whichever check failed.
    if (base::Error err = a.Encode().error(); err) {
      return notOne(err.Message());
    }
  }
  return a;
}

base::Result<std::vector<Announcement>> ReadText(std::string_view text) {
  std::vector<Announcement> out;
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves past the newline, or to the end when the last line has none, so each turn shortens the
    // text and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before any line is skipped, so the number in an error is the line's place in the
    // whole text.
    ++number;
    // Done before the test for a blank line, so that a line holding only a carriage return is
    // skipped too.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == ' ' || line.front() == '\t') {
      continue;
    }
    base::Result<base::Bytes> bytes = base::Unhex(line);
    base::Result<Announcement> one =
        bytes.ok() ? Decode(*bytes) : base::Result<Announcement>(notOne("not hexadecimal"));
    if (!one.ok()) {
      return base::Wrapf(one.error(), "line {1}: {0}", number);
    }
    out.push_back(std::move(one).value());
  }
  if (out.empty()) {
    return notOne("no announcement in it");
  }
  return out;
}

base::Result<std::vector<Announcement>> ReadFile(const std::string& path) {
  VELT_ASSIGN_OR_RETURN(base::Bytes text, base::ReadFileLimited(path, kTextLimit));
  // The announcements own their bytes and strings, so they outlive the buffer they were read from.
  base::Result<std::vector<Announcement>> read = ReadText(base::AsText(text));
  if (!read.ok()) {
    return base::Wrapf(read.error(), "{1}: {0}", path);
  }
  return read;
}

}  // namespace velt::announce
