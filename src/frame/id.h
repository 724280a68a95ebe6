// ID: the 32-byte identifier of events, objects and content, the SHA-256 of
// the bytes it names. The zero ID stands for "no identifier".
//
// IDs are ordered by unsigned, byte-by-byte comparison from the first byte;
// that is the one order of identifiers everywhere (sorted parents, sets,
// heads, tie-breaks).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"

namespace velt::frame {

inline constexpr size_t kIDSize = 32;

class ID {
 public:
  static constexpr size_t kSize = kIDSize;
  // Hexadecimal digits of the full form, and bytes of the short form.
  static constexpr size_t kTextSize = 2 * kSize;
  static constexpr size_t kShortSize = 4;

  // The zero ID.
  constexpr ID() = default;
  explicit constexpr ID(const std::array<uint8_t, kSize>& bytes) : bytes_(bytes) {}
  // The ID made of exactly 32 bytes; nothing for any other length.
  static std::optional<ID> FromBytes(base::ByteView bytes);

  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  base::ByteView view() const { return bytes_; }

  // 64 lowercase hexadecimal digits, first byte first.
  std::string String() const;
  // The first 4 bytes as 8 lowercase hexadecimal digits; names events in
  // messages and listings.
  std::string Short() const;
  bool IsZero() const;

  // A JSON string of the 64 lowercase digits.
  base::Json ToJSON() const;
  // Reads a JSON string through ParseID. Any other JSON value fails with
  // "json: cannot read <type> into an identifier".
  static base::Result<ID> FromJSON(const nlohmann::json& value);
  static base::Result<ID> FromJSON(const base::Json& value);

  friend bool operator==(const ID& a, const ID& b) = default;
  friend std::strong_ordering operator<=>(const ID& a, const ID& b);

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// -1, 0 or +1 by unsigned byte-by-byte comparison from the first byte.
inline int Compare(const ID& a, const ID& b) {
  int c = std::memcmp(a.bytes().data(), b.bytes().data(), ID::kSize);
  return (c > 0) - (c < 0);
}

inline std::strong_ordering operator<=>(const ID& a, const ID& b) { return Compare(a, b) <=> 0; }

// The inverse of ID::String(): exactly 64 hexadecimal digits of either case.
// Fails with "id: bad length ({}, want 64)" with the length given, or "id: "
// and the hexadecimal decoder's error.
base::Result<ID> ParseID(std::string_view text);

// The SHA-256 digest of `bytes`. Allocates nothing.
ID Hash(base::ByteView bytes);

}  // namespace velt::frame

// IDs are SHA-256 digests, so their first 8 bytes are already uniformly
// distributed and serve as the hash.
template <>
struct std::hash<velt::frame::ID> {
  size_t operator()(const velt::frame::ID& id) const noexcept {
    uint64_t h;
    std::memcpy(&h, id.bytes().data(), sizeof h);
    return static_cast<size_t>(h);
  }
};
