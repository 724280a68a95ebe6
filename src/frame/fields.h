// The tagged field list: the body of every frame, and on its own the encoding
// of several payloads (grants, revocations, shares, content descriptors).
//
// Grammar (integers unsigned, big-endian; no count, no padding):
//
//   fields = *field                   ; at most 16, tags strictly ascending
//   field  = tag:u16 length:u32 value ; 6-byte head
//   value  = length bytes             ; 1 to 8192 bytes
//
// A field with an empty value does not exist: a field is present with at
// least one byte, or absent. There is exactly one encoding of a given set of
// fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace velt::frame {

using Tag = uint16_t;

inline constexpr size_t kFieldHeadSize = 6;  // tag (2) and value length (4)
inline constexpr size_t kMaxFields = 16;
inline constexpr size_t kMaxValueSize = 8192;
static_assert(kFieldHeadSize == sizeof(uint16_t) + sizeof(uint32_t));

struct Field {
  Tag tag = 0;
  base::Bytes value;

  friend bool operator==(const Field&, const Field&) = default;
};

// A list of fields, in the order they were given or decoded.
class Fields {
 public:
  Fields() = default;
  Fields(std::vector<Field> list) : list_(std::move(list)) {}  // NOLINT: implicit by design
  Fields(std::initializer_list<Field> list) : list_(list) {}

  // The value of the field with `tag`, a view into this list; nothing when
  // the field is absent.
  std::optional<base::ByteView> Get(Tag tag) const;
  bool Has(Tag tag) const { return Get(tag).has_value(); }

  void Add(Tag tag, base::Bytes value) { list_.push_back({tag, std::move(value)}); }

  const std::vector<Field>& list() const { return list_; }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Field& operator[](size_t i) const { return list_[i]; }
  std::vector<Field>::const_iterator begin() const { return list_.begin(); }
  std::vector<Field>::const_iterator end() const { return list_.end(); }

  friend bool operator==(const Fields&, const Fields&) = default;

 private:
  std::vector<Field> list_;
};

// Encodes fields given in any order: they are written sorted by tag, the
// caller's list left as it is. Fails on more than 16 fields ("frame: too many
// fields"), an empty value ("frame: empty field, ... (tag={})"), a repeated
// tag ("frame: duplicate field (tag={})") or a value over 8192 bytes
// ("frame: over limit"). The total length is not limited here.
base::Result<base::Bytes> EncodeFields(std::span<const Field> fields);

// Decodes a field list; an empty input is an empty list. The values are
// copies. Fails with the kinds of errors.h: truncated, empty, over limit, not
// strictly ascending (the kind's message, then " (tag={} after {})" with the
// two tags), too many.
base::Result<Fields> DecodeFields(base::ByteView bytes);

// Appends the encoding of `fields` to `out`, with EncodeFields' checks. On an
// error `out` is left as it was.
base::Error AppendFields(base::Bytes& out, std::span<const Field> fields);

}  // namespace velt::frame
