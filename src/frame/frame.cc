/*
 * Builds frames from fields and takes them apart again. BuildInto writes head and field list for
 * both Build and Reencode, and Seal or Reencode then adds the signature. Parse goes the other way:
 * it checks size, magic, kind and fields in turn, and only then copies the input into the shared
 * buffer that Signed, Sig and Raw slice.
 */
#include "frame/frame.h"

#include <algorithm>

#include "base/quote.h"

namespace velt::frame {

namespace {

base::Error UnknownKind(uint8_t kind) {
  return base::Errorf("frame: unknown kind (0x{:02x})", kind);
}

// Writes magic, kind and fields to `out`, which must be empty, leaving room
// for `extra` bytes more.
base::Error BuildInto(base::Bytes& out, Kind kind, std::span<const Field> fields, size_t extra) {
  if (!kind.known()) {
    return UnknownKind(kind.value());
  }
  out.reserve(kHeadSize + extra);
  base::ByteView magic = base::AsBytes(kMagic);
  out.insert(out.end(), magic.begin(), magic.end());
  out.push_back(kind.value());
  VELT_TRY(AppendFields(out, fields));
  // Counts the signature before it is there, so the signed part can hold at most 8192 - 64 = 8128
  // bytes.
  if (out.size() + kSigSize > kMaxFrameSize) {
    return kOverLimit;
  }
  return {};
}

}  // namespace

// Defined as what Sig leaves over, so the two split Raw without gap or overlap.
base::ByteView Frame::Signed() const { return Raw().first(Raw().size() - Sig().size()); }

base::ByteView Frame::Sig() const {
  base::ByteView raw = Raw();
  // A default frame has no bytes, and last() needs at least 64, so it gets an empty view.
  return raw.size() < kSigSize ? raw.first(0) : raw.last(kSigSize);
}

base::ByteView Frame::Raw() const { return raw_ ? base::ByteView(*raw_) : base::ByteView(); }

base::Result<base::Bytes> Frame::Reencode() const {
  // Build and Seal in one buffer: the event layer re-encodes every frame it
  // loads.
  base::Bytes out;
  VELT_TRY(BuildInto(out, kind_, fields_.list(), Raw().size()));
  base::ByteView sig = Sig();
  if (sig.size() != kSigSize) {
    return base::Errorf("frame: bad signature size ({})", sig.size());
  }
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

base::Result<base::Bytes> Build(Kind kind, std::span<const Field> fields) {
  base::Bytes out;
  VELT_TRY(BuildInto(out, kind, fields, 0));
  return out;
}

base::Result<base::Bytes> Seal(base::ByteView signed_part, base::ByteView sig) {
  if (sig.size() != kSigSize) {
    return base::Errorf("frame: bad signature size ({})", sig.size());
  }
  if (signed_part.size() + kSigSize > kMaxFrameSize) {
    return kOverLimit;
  }
  base::Bytes out;
  out.reserve(signed_part.size() + kSigSize);
  out.insert(out.end(), signed_part.begin(), signed_part.end());
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

base::Result<Frame> Parse(base::ByteView raw) {
  // Sizes first, so oversized input is refused before anything is copied.
  if (raw.size() > kMaxFrameSize) {
    return kOverLimit;
  }
  if (raw.size() < kMinFrameSize) {
    return kShort;
  }
  base::ByteView magic = raw.first(kMagicSize);
  if (!std::equal(magic.begin(), magic.end(), base::AsBytes(kMagic).begin())) {
    return base::Wrapf(kUnknownMagic, "{}: {}", base::Quote(base::AsText(magic)));
  }
  Kind kind(raw[kMagicSize]);
  if (!kind.known()) {
    return UnknownKind(kind.value());
  }
  // The list is what lies between head and signature: an 80-byte frame gives 80 - 69 = 11 bytes
  // from offset 5.
  VELT_ASSIGN_OR_RETURN(Fields fields,
                        DecodeFields(raw.subspan(kHeadSize, raw.size() - kMinFrameSize)));

  Frame frame;
  frame.kind_ = kind;
  frame.fields_ = std::move(fields);
  frame.raw_ = std::make_shared<const base::Bytes>(raw.begin(), raw.end());
  // Hashes the private copy with its signature, so the same fields under another signature get
  // another ID.
  frame.id_ = Hash(*frame.raw_);
  return frame;
}

}  // namespace velt::frame
