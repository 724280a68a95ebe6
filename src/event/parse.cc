/*
 * Turns the bytes of an event frame into a Signed value and accepts only the canonical encoding.
 * Parse has the frame layer split the bytes, fills the event from the fields, runs the event's own
 * check, verifies the signature if asked, and last compares a re-encoding with the input.
 * VerifySignature can do the signature step later from the bytes kept in the result.
 */
#include <algorithm>

#include "event/event.h"
#include "frame/frame.h"

namespace velt::event {

namespace {

base::Error badShape(std::string_view detail) { return base::Wrapf(kBadShape, "{}: {}", detail); }

// `what` becomes the error detail, so each caller names its own field.
base::Result<frame::ID> idField(base::ByteView value, std::string_view what) {
  std::optional<frame::ID> id = frame::ID::FromBytes(value);
  if (!id) {
    return badShape(what);
  }
  return *id;
}

base::Error readParents(base::ByteView value, std::vector<frame::ID>& parents) {
  if (value.size() % frame::kIDSize != 0) {
    return badShape("parents length");
  }
  size_t count = value.size() / frame::kIDSize;
  // An empty value passes the length test above, since 0 leaves no remainder, and is refused here:
  // an event without parents omits the field. The upper bound also limits what is reserved below.
  if (count == 0 || count > kMaxParents) {
    return base::Wrapf(kBadShape, "{}: parent count ({})", count);
  }
  parents.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // The slice is exactly one ID long, so the result is dereferenced without a test.
    parents.push_back(*frame::ID::FromBytes(value.subspan(i * frame::kIDSize, frame::kIDSize)));
    // Comparing neighbours is enough to order the whole list, and equality counts as a failure: A,
    // B, B stops at i = 2.
    if (i > 0 && Compare(parents[i - 1], parents[i]) >= 0) {
      return badShape("parents not ascending and distinct");
    }
  }
  return {};
}

base::Error readAttest(base::ByteView value, std::vector<Attestation>& attest) {
  VELT_ASSIGN_OR_RETURN(attest, DecodeAttest(value));
  for (size_t i = 1; i < attest.size(); ++i) {
    if (CompareAttest(attest[i - 1], attest[i]) >= 0) {
      return badShape("attestations not ordered and distinct");
    }
  }
  return {};
}

// Fills `e` from the fields of an event frame, in frame order.
base::Error readFields(const frame::Fields& fields, Event& e) {
  // Flags record presence, because an empty string in the event could not tell a missing field
  // from an empty one. The fields without a flag are optional and keep their defaults.
  bool author = false, address = false, verb = false, fresh = false;
  for (const frame::Field& f : fields) {
    base::ByteView v = f.value;
    switch (f.tag) {
      case kTagCarrier: {
        VELT_ASSIGN_OR_RETURN(e.carrier, idField(v, "carrier size"));
        break;
      }
      case kTagAuthor:
        if (v.size() != crypto::kPublicKeySize) {
          return badShape("author key size");
        }
        e.author.assign(v.begin(), v.end());
        author = true;
        break;
      case kTagAuthority: {
        VELT_ASSIGN_OR_RETURN(e.authority, idField(v, "authority size"));
        break;
      }
      case kTagParents:
        VELT_TRY(readParents(v, e.parents));
        break;
      case kTagAddress:
        e.address = base::AsText(v);
        address = true;
        break;
      case kTagVerb:
        e.verb = base::AsText(v);
        verb = true;
        break;
      case kTagPayload:
        e.payload.assign(v.begin(), v.end());
        break;
      case kTagAttest:
        VELT_TRY(readAttest(v, e.attest));
        break;
      case kTagFresh:
        if (v.size() != kFreshSize) {
          return base::Wrapf(kBadShape, "{}: freshness is {} bytes, want {}", v.size(), kFreshSize);
        }
        std::copy(v.begin(), v.end(), e.fresh.begin());
        fresh = true;
        break;
      default:
        return base::Wrapf(kUnknownField, "{} (tag={})", f.tag);
    }
  }
  // Tested before the other required fields, so an event that lacks several reports the missing
  // freshness.
  if (!fresh) {
    return badShape("no freshness");
  }
  if (!author || !address || !verb) {
    return badShape("required field missing");
  }
  return {};
}

}  // namespace

base::Result<Signed> Parse(base::ByteView bytes, Verify verify) {
  VELT_ASSIGN_OR_RETURN(frame::Frame f, frame::Parse(bytes));
  Signed s;
  VELT_TRY(readFields(f.fields(), s.event));
  VELT_TRY(s.event.check());
  // Needs the author key that readFields stored. Without kSignature the signature is not looked
  // at, and the caller has to run VerifySignature before relying on the author.
  if (verify == Verify::kSignature && !crypto::Ed25519Verify(f.Signed(), f.Sig(), s.event.author)) {
    return kBadSignature;
  }
  VELT_ASSIGN_OR_RETURN(base::Bytes canonical, f.Reencode());
  base::ByteView raw = f.Raw();
  if (canonical.size() != raw.size() || !std::equal(raw.begin(), raw.end(), canonical.begin())) {
    return badShape("non-canonical encoding");
  }
  s.id = f.id();
  // The re-encoding equals the frame bytes: keep it rather than copy them again.
  s.raw = std::move(canonical);
  return s;
}

base::Error VerifySignature(const Signed& s) {
  base::ByteView raw = s.raw;
  // The signature is the tail of the raw bytes. Without this test, the unsigned subtraction below
  // would wrap around on shorter input, such as a Signed whose raw bytes are empty.
  if (raw.size() < crypto::kSignatureSize) {
    return kBadSignature;
  }
  base::ByteView signed_part = raw.first(raw.size() - crypto::kSignatureSize);
  if (!crypto::Ed25519Verify(signed_part, raw.last(crypto::kSignatureSize), s.event.author)) {
    return kBadSignature;
  }
  return {};
}

}  // namespace velt::event
