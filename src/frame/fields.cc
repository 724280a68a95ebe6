/*
 * Converts between a list of tagged fields and its bytes. Encoding sorts pointers to the fields,
 * checks them in tag order, sums the sizes and only then writes; decoding walks the bytes once and
 * accepts only that sorted form. Since both sides refuse empty values and repeated tags, decoded
 * bytes encode back to themselves.
 */
#include "frame/fields.h"

#include <algorithm>
#include <array>

#include "frame/big_endian.h"
#include "frame/errors.h"

namespace velt::frame {

std::optional<base::ByteView> Fields::Get(Tag tag) const {
  // At most 16 fields, and a list built by hand need not be sorted: scan.
  for (const Field& f : list_) {
    if (f.tag == tag) {
      return base::ByteView(f.value);
    }
  }
  return std::nullopt;
}

base::Error AppendFields(base::Bytes& out, std::span<const Field> fields) {
  // Must come first: the pointer array below has room for just 16 entries.
  if (fields.size() > kMaxFields) {
    return kTooMany;
  }
  // Sort pointers rather than copies of the values; a stable sort keeps the
  // first error deterministic when a tag repeats.
  std::array<const Field*, kMaxFields> sorted;
  for (size_t i = 0; i < fields.size(); ++i) {
    sorted[i] = &fields[i];
  }
  auto first = sorted.begin();
  auto last = first + fields.size();
  std::stable_sort(first, last, [](const Field* a, const Field* b) { return a->tag < b->tag; });

  size_t total = 0;
  for (auto it = first; it != last; ++it) {
    const Field& f = **it;
    if (f.value.empty()) {
      return base::Wrapf(kEmptyField, "{} (tag={})", f.tag);
    }
    if (it != first && f.tag == (*(it - 1))->tag) {
      return base::Errorf("frame: duplicate field (tag={})", f.tag);
    }
    if (f.value.size() > kMaxValueSize) {
      return kOverLimit;
    }
    total += kFieldHeadSize + f.value.size();
  }

  // Nothing above touches `out`, so an error leaves it unchanged; from here on no check can fail.
  out.reserve(out.size() + total);
  for (auto it = first; it != last; ++it) {
    const Field& f = **it;
    AppendU16(out, f.tag);
    AppendU32(out, static_cast<uint32_t>(f.value.size()));
    out.insert(out.end(), f.value.begin(), f.value.end());
  }
  return {};
}

base::Result<base::Bytes> EncodeFields(std::span<const Field> fields) {
  base::Bytes out;
  VELT_TRY(AppendFields(out, fields));
  return out;
}

base::Result<Fields> DecodeFields(base::ByteView bytes) {
  std::vector<Field> list;
  // Every field takes at least 7 bytes, which bounds the count before reading.
  list.reserve(std::min(kMaxFields, bytes.size() / (kFieldHeadSize + 1)));
  Cursor in(bytes);
  while (!in.empty()) {
    if (in.remaining() < kFieldHeadSize) {
      return kTruncated;
    }
    // The head check above guarantees the 6 bytes that these two reads dereference.
    Tag tag = *in.U16();
    uint32_t length = *in.U32();
    if (length == 0) {
      return base::Wrapf(kEmptyField, "{} (tag={})", tag);
    }
    if (length > kMaxValueSize) {
      return kOverLimit;
    }
    std::optional<base::ByteView> value = in.Take(length);
    if (!value) {
      return kTruncated;
    }
    // `<=` refuses a repeated tag as well as a falling one.
    if (!list.empty() && tag <= list.back().tag) {
      return base::Wrapf(kNotAscending, "{} (tag={} after {})", tag, list.back().tag);
    }
    // Tested before the push, so the list stops at 16 and a complete, ascending 17th field fails.
    if (list.size() == kMaxFields) {
      return kTooMany;
    }
    list.push_back({tag, base::Bytes(value->begin(), value->end())});
  }
  return Fields(std::move(list));
}

}  // namespace velt::frame
