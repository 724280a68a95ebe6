// Big-endian integers: appending them to a byte string, and reading them back
// through a cursor that checks the remaining length on every read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace velt::frame {

inline void AppendU16(base::Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void AppendU32(base::Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void AppendU64(base::Bytes& out, uint64_t v) {
  AppendU32(out, static_cast<uint32_t>(v >> 32));
  AppendU32(out, static_cast<uint32_t>(v));
}

// Reads at `p` without a check: for a caller that checked the length.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t LoadU64(const uint8_t* p) { return uint64_t{LoadU32(p)} << 32 | LoadU32(p + 4); }

// Reads forward through a byte view. Every read fails (an empty optional,
// the cursor unmoved) when fewer bytes remain than it needs. The cursor
// never owns the bytes: they must outlive it.
class Cursor {
 public:
  explicit Cursor(base::ByteView bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  std::optional<uint8_t> U8() {
    if (bytes_.empty()) {
      return std::nullopt;
    }
    uint8_t v = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return v;
  }

  std::optional<uint16_t> U16() {
    if (bytes_.size() < 2) {
      return std::nullopt;
    }
    uint16_t v = LoadU16(bytes_.data());
    bytes_ = bytes_.subspan(2);
    return v;
  }

  std::optional<uint32_t> U32() {
    if (bytes_.size() < 4) {
      return std::nullopt;
    }
    uint32_t v = LoadU32(bytes_.data());
    bytes_ = bytes_.subspan(4);
    return v;
  }

  std::optional<uint64_t> U64() {
    if (bytes_.size() < 8) {
      return std::nullopt;
    }
    uint64_t hi = *U32();
    return hi << 32 | *U32();
  }

  // The rest, as a view into the cursor's input; the cursor is then empty.
  base::ByteView Rest() {
    base::ByteView v = bytes_;
    bytes_ = {};
    return v;
  }

  // The next `n` bytes, as a view into the cursor's input.
  std::optional<base::ByteView> Take(size_t n) {
    if (bytes_.size() < n) {
      return std::nullopt;
    }
    base::ByteView v = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return v;
  }

 private:
  base::ByteView bytes_;
};

}  // namespace velt::frame
