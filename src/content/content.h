// Content descriptors: what the ledger records of a blob kept outside it, the
// SHA-256 of its bytes, their size and their media type.
//
// Encoding: a field list of the frame field encoding (fields.h), all three
// fields required:
//
//   tag 1  hash        32 bytes, never all zero
//   tag 2  size        8 bytes, big-endian
//   tag 3  media type  1 to 64 bytes, each printable ASCII from '!' to '~'
//
// so an encoded descriptor is 58 + n bytes for a media type of n bytes.
//
// Blobs live in a folder fanned out by the first two hex digits of their
// hash: DIR/ab/<the other 62 digits><extension>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "frame/fields.h"
#include "frame/id.h"

namespace velt::content {

// Every error of this module wraps it, except the field-list decoder's own.
inline const base::Error kBadDescriptor = base::Error::Kind("content: bad descriptor");

inline constexpr frame::Tag kTagHash = 1;
inline constexpr frame::Tag kTagSize = 2;
inline constexpr frame::Tag kTagMediaType = 3;
inline constexpr size_t kSizeFieldSize = 8;
inline constexpr size_t kMaxMediaType = 64;
// Three field heads, the hash and the size; the media type follows.
inline constexpr size_t kEncodedFixedSize = 3 * frame::kFieldHeadSize + frame::kIDSize + 8;
static_assert(kEncodedFixedSize == 58);

struct Descriptor {
  frame::ID hash;
  uint64_t size = 0;
  std::string media_type;

  // The field list, after the descriptor check.
  base::Result<base::Bytes> Encode() const;
  // No error when `data` is what this descriptor names. The size is compared
  // first, so a cut-short file reports its size rather than its hash.
  base::Error Verify(base::ByteView data) const;
  // The file extension of a blob of this type, with its dot: ".txt",
  // ".md", ".json", "." and what follows the first "/" (after a "+" only
  // what follows the first "+"), ".bin" without anything after a "/". It is
  // empty when that would give anything but ASCII letters, digits, "+", "-"
  // and "." after the dot, or ".." there: a media type never leads a blob
  // out of its folder.
  std::string Extension() const;

  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

// The descriptor of `data` with `media_type`, checked.
base::Result<Descriptor> New(base::ByteView data, std::string_view media_type);

// Field-list errors come back unchanged; the rest wrap kBadDescriptor.
base::Result<Descriptor> Decode(base::ByteView bytes);

// Where the blob of `d` lives below `directory`.
std::string BlobPath(std::string_view directory, const Descriptor& d);

}  // namespace velt::content
