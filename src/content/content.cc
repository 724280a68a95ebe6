/*
 * Builds, encodes, decodes and checks the records that name a blob by hash, size and media type,
 * and works out where the blob is stored. New, Encode and Decode share one check, so a descriptor
 * that fails it is neither returned nor encoded. Encode repeats it because the fields are public
 * and may have changed since New or Decode. Verify and BlobPath do not run it; the path relies on
 * the extension check instead.
 */
#include "content/content.h"

#include <array>
#include <filesystem>

#include "base/utf8.h"
#include "frame/big_endian.h"

namespace velt::content {

namespace {

// The descriptor check of New, Encode and Decode; the first failure wins.
base::Error check(const Descriptor& d) {
  if (d.hash.IsZero()) {
    return base::Wrapf(kBadDescriptor, "{}: no hash");
  }
  if (d.media_type.empty() || d.media_type.size() > kMaxMediaType) {
    return base::Wrapf(kBadDescriptor, "{}: media type length ({})", d.media_type.size());
  }
  if (!base::ValidUTF8(d.media_type)) {
    return base::Wrapf(kBadDescriptor, "{}: media type is not valid UTF-8");
  }
  // Spaces and controls fall below '!', and the bytes of non-ASCII characters lie above '~'. So
  // "text/plain; charset=utf-8" is refused for its space.
  for (unsigned char c : d.media_type) {
    if (c < '!' || c > '~') {
      return base::Wrapf(kBadDescriptor, "{}: media type must be printable ASCII");
    }
  }
  return {};
}

// Takes the most significant byte first: 01 02 gives 1 << 8 | 2 = 258. The caller checks the
// length, since beyond 8 bytes the first ones would be shifted out.
uint64_t readU64(base::ByteView b) {
  uint64_t v = 0;
  for (uint8_t byte : b) {
    v = v << 8 | byte;
  }
  return v;
}

base::Bytes u64Bytes(uint64_t v) {
  base::Bytes out(kSizeFieldSize);
  // Fills from the last byte back, the reverse of readU64: 258 ends in 01 02 after six zero bytes.
  // Decrementing inside the condition lets the unsigned index reach 0 without wrapping.
  for (size_t i = kSizeFieldSize; i-- > 0; v >>= 8) {
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

// The extension the media type table gives, before the check of its name.
std::string tableExtension(std::string_view media_type) {
  if (media_type == "text/plain") {
    return ".txt";
  }
  if (media_type == "text/markdown") {
    return ".md";
  }
  if (media_type == "application/json") {
    return ".json";
  }
  size_t slash = media_type.find('/');
  if (slash == std::string_view::npos || slash + 1 == media_type.size()) {
    return ".bin";
  }
  std::string_view sub = media_type.substr(slash + 1);
  // "image/svg+xml" becomes "xml" here and so ".xml", while "image/png" has no plus and gives
  // ".png".
  if (size_t plus = sub.find('+'); plus != std::string_view::npos) {
    sub = sub.substr(plus + 1);
  }
  return fmt::format(".{}", sub);
}

// What may follow an extension's dot: ASCII letters, digits, "+", "-" and
// ".", never "..". A blob's file name thus never holds a separator or a step
// up, whatever its media type says.
bool safeExtensionName(std::string_view name) {
  for (unsigned char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return name.find("..") == std::string_view::npos;
}

}  // namespace

base::Result<Descriptor> New(base::ByteView data, std::string_view media_type) {
  Descriptor d{frame::Hash(data), data.size(), std::string(media_type)};
  VELT_TRY(check(d));
  return d;
}

base::Result<base::Bytes> Descriptor::Encode() const {
  VELT_TRY(check(*this));
  std::array<frame::Field, 3> fields = {
      frame::Field{kTagHash, base::Bytes(hash.bytes().begin(), hash.bytes().end())},
      frame::Field{kTagSize, u64Bytes(size)},
      frame::Field{kTagMediaType, base::ToBytes(media_type)},
  };
  return frame::EncodeFields(fields);
}

base::Result<Descriptor> Decode(base::ByteView bytes) {
  VELT_ASSIGN_OR_RETURN(frame::Fields fields, frame::DecodeFields(bytes));
  Descriptor d;
  // Presence is tracked apart from the values, because a size of 0 is valid and could not be told
  // from a missing field.
  bool has_hash = false, has_size = false, has_media_type = false;
  for (const frame::Field& f : fields) {
    switch (f.tag) {
      case kTagHash:
        if (f.value.size() != frame::kIDSize) {
          return base::Wrapf(kBadDescriptor, "{}: hash size");
        }
        d.hash = *frame::ID::FromBytes(f.value);
        has_hash = true;
        break;
      case kTagSize:
        if (f.value.size() != kSizeFieldSize) {
          return base::Wrapf(kBadDescriptor, "{}: size field must be 8 bytes");
        }
        d.size = readU64(f.value);
        has_size = true;
        break;
      case kTagMediaType:
        d.media_type = std::string(base::AsText(f.value));
        has_media_type = true;
        break;
      default:
        return base::Wrapf(kBadDescriptor, "{}: unknown field (tag={})", f.tag);
    }
  }
  if (!has_hash || !has_size || !has_media_type) {
    return base::Wrapf(kBadDescriptor, "{}: a required field is missing");
  }
  VELT_TRY(check(d));
  return d;
}

base::Error Descriptor::Verify(base::ByteView data) const {
  if (data.size() != size) {
    return base::Wrapf(kBadDescriptor, "{}: size {}, want {}", data.size(), size);
  }
  frame::ID actual = frame::Hash(data);
  if (actual != hash) {
    return base::Wrapf(kBadDescriptor, "{}: hash {}, want {}", actual.Short(), hash.Short());
  }
  return {};
}

std::string Descriptor::Extension() const {
  std::string ext = tableExtension(media_type);
  // Each result of tableExtension starts with a dot, so substr(1) is in range. For "x/../y" the
  // name tested is "../y", which is refused, and the blob gets no extension.
  if (!safeExtensionName(std::string_view(ext).substr(1))) {
    return "";
  }
  return ext;
}

std::string BlobPath(std::string_view directory, const Descriptor& d) {
  std::string h = d.hash.String();
  std::filesystem::path path =
      std::filesystem::path(directory) / h.substr(0, 2) / (h.substr(2) + d.Extension());
  // Normalizing works on the text alone and does not touch the disk: a directory "./blobs" comes
  // out as "blobs".
  return path.lexically_normal().string();
}

}  // namespace velt::content
