// Frames: the one byte form in which every event is stored, exchanged, hashed
// and signed.
//
// Grammar (integers unsigned, big-endian):
//
//   frame  = magic kind fields sig        ; 69 to 8192 bytes in all
//   magic  = "VLT2"                       ; 4 bytes
//   kind   = %x01                         ; 1 byte, an event frame
//   fields = the field list of fields.h   ; n bytes
//   sig    = 64 bytes                     ; Ed25519 over magic, kind, fields
//
// The frame layer fixes layout, limits and the identifier; it gives fields no
// meaning and does not verify signatures (only the event layer knows the
// author's key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "frame/errors.h"
#include "frame/fields.h"
#include "frame/id.h"

namespace velt::frame {

inline constexpr std::string_view kMagic = "VLT2";
inline constexpr size_t kMagicSize = 4;
inline constexpr size_t kHeadSize = 5;  // magic and kind
inline constexpr size_t kSigSize = 64;
inline constexpr size_t kMinFrameSize = 69;
inline constexpr size_t kMaxFrameSize = 8192;
static_assert(kMagic.size() == kMagicSize);
static_assert(kHeadSize == kMagicSize + 1);
static_assert(kMinFrameSize == kHeadSize + kSigSize);
static_assert(kMaxFrameSize == 8192);

// The kind byte of a frame. Only kKindEvent is known.
class Kind {
 public:
  constexpr Kind() = default;
  explicit constexpr Kind(uint8_t value) : value_(value) {}

  constexpr uint8_t value() const { return value_; }
  constexpr bool known() const { return value_ == 1; }

  friend constexpr bool operator==(Kind, Kind) = default;

 private:
  uint8_t value_ = 0;
};

inline constexpr Kind kKindEvent{1};

// A parsed frame. It owns one private copy of the bytes it was parsed from,
// shared between its copies and never modified: Signed(), Sig() and Raw() are
// views into it, valid as long as any copy of the frame lives. The field
// values are copies of their own. A default frame is empty, with the zero ID.
class Frame {
 public:
  Frame() = default;

  Kind kind() const { return kind_; }
  // In frame order, strictly ascending by tag.
  const Fields& fields() const { return fields_; }
  // Everything the signature covers: magic, kind and field list.
  base::ByteView Signed() const;
  // The 64-byte signature.
  base::ByteView Sig() const;
  // The complete frame.
  base::ByteView Raw() const;
  // The SHA-256 of Raw().
  const ID& id() const { return id_; }

  // Build(kind, fields) sealed with Sig(): the frame's canonical encoding,
  // which equals Raw() for every frame Parse accepts.
  base::Result<base::Bytes> Reencode() const;

 private:
  friend base::Result<Frame> Parse(base::ByteView raw);

  Kind kind_;
  Fields fields_;
  std::shared_ptr<const base::Bytes> raw_;
  ID id_;
};

// The signed part of a frame: magic, kind byte and encoded field list. Fails
// on an unknown kind ("frame: unknown kind (0x%02x)"), the field list's
// errors, or a frame that would exceed 8192 bytes once signed.
base::Result<base::Bytes> Build(Kind kind, std::span<const Field> fields);

// The complete frame: `signed_part` followed by `sig`. Fails on a signature
// that is not 64 bytes ("frame: bad signature size ({})" with its size) or a
// result over 8192 bytes.
base::Result<base::Bytes> Seal(base::ByteView signed_part, base::ByteView sig);

// Parses a frame, checking layout and limits but not the signature. The
// caller's buffer is copied once and never aliased.
base::Result<Frame> Parse(base::ByteView raw);

}  // namespace velt::frame
