/*
 * Converts grants and revocations to payload bytes and back, and decides what a grant permits.
 * Encoding sorts the verbs, while decoding refuses a list that is not already sorted and distinct,
 * so a set of verbs has one accepted byte order. Both directions check the subject size, scope and
 * verb syntax for themselves, because a payload to decode need not come from Encode. An empty
 * verbs list means no restriction, so the permission checks treat it apart from a list that names
 * verbs.
 */
#include "event/grant.h"

#include <algorithm>

#include "crypto/ed25519.h"
#include "event/errors.h"
#include "event/names.h"
#include "frame/big_endian.h"
#include "frame/fields.h"

namespace velt::event {

namespace {

constexpr frame::Tag kTagSubject = 1, kTagScope = 2, kTagVerbs = 3, kTagDelegate = 4;
constexpr frame::Tag kTagTarget = 1;
constexpr uint8_t kDelegateByte = 0x01;

// Sorts a copy of the verbs and checks each; `out` is the sorted list.
base::Error normVerbs(const std::vector<std::string>& verbs, std::vector<std::string>& out) {
  // Sorting puts equal verbs side by side, so comparing neighbours finds every duplicate: {b, a,
  // b} becomes {a, b, b} and fails at index 2. The caller's list keeps its order.
  out = verbs;
  std::sort(out.begin(), out.end());
  for (size_t i = 0; i < out.size(); ++i) {
    VELT_TRY(ValidVerb(out[i]));
    if (IsReserved(out[i])) {
      return base::Wrapf(kBadShape, "{}: reserved verb in grant list ({})", out[i]);
    }
    if (i > 0 && out[i] == out[i - 1]) {
      return base::Wrapf(kBadShape, "{}: duplicate verb in grant");
    }
  }
  return {};
}

base::Result<std::vector<std::string>> decodeVerbs(base::ByteView bytes) {
  std::vector<std::string> verbs;
  frame::Cursor in(bytes);
  while (!in.empty()) {
    // The loop condition guarantees a byte here, so the dereference needs no check; the verb after
    // it may still be cut short.
    uint8_t size = *in.U8();
    std::optional<base::ByteView> verb = in.Take(size);
    if (size == 0 || !verb) {
      return base::Wrapf(kBadShape, "{}: truncated verb list");
    }
    std::string_view text = base::AsText(*verb);
    VELT_TRY(ValidVerb(text));
    // std::string_view compares bytes as unsigned char, a prefix first.
    if (!verbs.empty() && !(std::string_view(verbs.back()) < text)) {
      return base::Wrapf(kBadShape, "{}: verbs not ordered and distinct");
    }
    // Tested before the append, so the 32nd verb is accepted and a 33rd fails.
    if (verbs.size() == kMaxGrantVerbs) {
      return base::Wrapf(kBadShape, "{}: too many verbs in grant");
    }
    verbs.emplace_back(text);
  }
  return verbs;
}

}  // namespace

base::Result<base::Bytes> Grant::Encode() const {
  if (subject.size() != crypto::kPublicKeySize) {
    return base::Wrapf(kBadShape, "{}: subject key size");
  }
  if (!scope.empty()) {
    VELT_TRY(ValidAddress(scope));
  }
  std::vector<std::string> sorted;
  VELT_TRY(normVerbs(verbs, sorted));

  std::vector<frame::Field> fields;
  fields.push_back({kTagSubject, subject});
  // An empty scope, an empty verbs list and a false delegate are expressed by leaving the field
  // out.
  if (!scope.empty()) {
    fields.push_back({kTagScope, base::ToBytes(scope)});
  }
  if (!sorted.empty()) {
    base::Bytes list;
    for (const std::string& v : sorted) {
      // Each verb follows its one-byte length: "ab" becomes 02 61 62.
      list.push_back(static_cast<uint8_t>(v.size()));
      list.insert(list.end(), v.begin(), v.end());
    }
    fields.push_back({kTagVerbs, std::move(list)});
  }
  if (delegate) {
    fields.push_back({kTagDelegate, base::Bytes{kDelegateByte}});
  }
  return frame::EncodeFields(fields);
}

bool Grant::Allows(std::string_view address, std::string_view verb) const {
  return ScopeCovers(scope, address) && allowsVerb(verb);
}

bool Grant::allowsVerb(std::string_view verb) const {
  // Must come first, since an empty list would otherwise admit reserved verbs too.
  if (IsReserved(verb)) {
    return false;
  }
  return verbs.empty() || std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

base::Result<Grant> DecodeGrant(base::ByteView payload) {
  VELT_ASSIGN_OR_RETURN(frame::Fields fields, frame::DecodeFields(payload));
  Grant g;
  bool has_subject = false;
  for (const frame::Field& f : fields) {
    switch (f.tag) {
      case kTagSubject:
        if (f.value.size() != crypto::kPublicKeySize) {
          return base::Wrapf(kBadShape, "{}: subject key size");
        }
        g.subject = f.value;
        has_subject = true;
        break;
      case kTagScope: {
        std::string_view scope = base::AsText(f.value);
        VELT_TRY(ValidAddress(scope));
        g.scope = scope;
        break;
      }
      case kTagVerbs: {
        VELT_ASSIGN_OR_RETURN(g.verbs, decodeVerbs(f.value));
        break;
      }
      case kTagDelegate:
        if (f.value.size() != 1 || f.value[0] != kDelegateByte) {
          return base::Wrapf(kBadShape, "{}: can-delegate is 0x01 or absent");
        }
        g.delegate = true;
        break;
      default:
        // An unknown tag fails the whole grant instead of being skipped, so a new field is
        // unreadable to this decoder.
        return base::Wrapf(kUnknownField, "{} in grant (tag={})", f.tag);
    }
  }
  if (!has_subject) {
    return base::Wrapf(kBadShape, "{}: grant without a subject");
  }
  return g;
}

// Writes the single field by hand: 2 bytes of tag, 4 of length and 32 of target make 38. A zero
// target is not checked here, but DecodeRevoke refuses it.
base::Bytes Revoke::Encode() const {
  base::Bytes out;
  frame::AppendU16(out, kTagTarget);
  frame::AppendU32(out, static_cast<uint32_t>(frame::kIDSize));
  out.insert(out.end(), target.bytes().begin(), target.bytes().end());
  return out;
}

base::Result<Revoke> DecodeRevoke(base::ByteView payload) {
  VELT_ASSIGN_OR_RETURN(frame::Fields fields, frame::DecodeFields(payload));
  Revoke r;
  for (const frame::Field& f : fields) {
    if (f.tag != kTagTarget) {
      return base::Wrapf(kUnknownField, "{} in revoke (tag={})", f.tag);
    }
    std::optional<frame::ID> target = frame::ID::FromBytes(f.value);
    if (!target) {
      return base::Wrapf(kBadShape, "{}: revoke target size");
    }
    r.target = *target;
  }
  if (r.target.IsZero()) {
    return base::Wrapf(kBadShape, "{}: revoke without a target");
  }
  return r;
}

bool VerbsWithin(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  if (outer.empty()) {
    return std::none_of(inner.begin(), inner.end(),
                        [](const std::string& v) { return IsReserved(v); });
  }
  // An unrestricted inner list is wider than any named one. Without this test all_of would return
  // true for the empty list.
  if (inner.empty()) {
    return false;
  }
  return std::all_of(inner.begin(), inner.end(), [&](const std::string& v) {
    return std::find(outer.begin(), outer.end(), v) != outer.end();
  });
}

}  // namespace velt::event
