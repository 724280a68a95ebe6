/*
 * Converts a draft to its JSON bytes and back. Encoding builds an ordered document and leaves out
 * empty parts. Decoding parses the text and fills a fresh draft member by member through the small
 * readers above it, where the first error ends the read.
 */
#include "working/draft.h"

#include "base/json.h"

namespace velt::working {

namespace {

// `into` is a phrase ready for the message, as in "json: cannot read number into the draft's
// address".
base::Error cannotRead(const nlohmann::json& v, std::string_view into) {
  return base::Errorf("json: cannot read {} into {}", base::JSONTypeName(v), into);
}

// The member `key` of `obj`; null when absent or null, which leaves the
// field as it is.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  const nlohmann::json* v = base::FindMember(obj, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Success does not mean that `out` was set: an absent or null member also succeeds and leaves it
// untouched.
base::Error readString(const nlohmann::json& obj, std::string_view key, std::string_view into,
                       std::string& out) {
  const nlohmann::json* v = member(obj, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_string()) {
    return cannotRead(*v, into);
  }
  out = v->get<std::string>();
  return {};
}

base::Error readBase64(const nlohmann::json& obj, std::string_view key, std::string_view into,
                       base::Bytes& out) {
  std::string text;
  // `into` serves only the wrong-type error from this step; a base64 error is passed on as it
  // comes, without naming the member.
  VELT_TRY(readString(obj, key, into, text));
  VELT_ASSIGN_OR_RETURN(out, base::Unbase64(text));
  return {};
}

base::Error readAttestation(const nlohmann::json& v, event::Attestation& a) {
  if (v.is_null()) {
    return {};
  }
  if (!v.is_object()) {
    return cannotRead(v, "an attestation");
  }
  VELT_TRY(readString(v, "Oracle", "the attestation's Oracle", a.oracle));
  return readBase64(v, "Claim", "the attestation's Claim", a.claim);
}

base::Error readDraft(const nlohmann::json& doc, Draft& d) {
  if (doc.is_null()) {
    return {};
  }
  if (!doc.is_object()) {
    return cannotRead(doc, "a draft");
  }
  // Members are read in a fixed order, so with several bad ones the address is reported before the
  // verb, whatever their order in the text.
  VELT_TRY(readString(doc, "address", "the draft's address", d.address));
  VELT_TRY(readString(doc, "verb", "the draft's verb", d.verb));
  VELT_TRY(readBase64(doc, "payload", "the draft's payload", d.payload));
  if (const nlohmann::json* list = member(doc, "attest")) {
    if (!list->is_array()) {
      return cannotRead(*list, "the draft's attest");
    }
    // Every element gets its default attestation first, so a null in the list still counts and
    // stays as an empty one at its own index.
    d.attest.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      VELT_TRY(readAttestation((*list)[i], d.attest[i]));
    }
  }
  return {};
}

}  // namespace

base::Bytes EncodeDraft(const Draft& draft) {
  // This JSON type keeps keys in the order they are added, so the order of the statements below is
  // the order in the bytes.
  base::Json doc = base::Json::object();
  doc["address"] = draft.address;
  doc["verb"] = draft.verb;
  if (!draft.payload.empty()) {
    doc["payload"] = base::Base64(draft.payload);
  }
  if (!draft.attest.empty()) {
    base::Json list = base::Json::array();
    for (const event::Attestation& a : draft.attest) {
      base::Json item = base::Json::object();
      item["Oracle"] = a.oracle;
      // An empty claim is still written, unlike an empty payload.
      item["Claim"] = base::Base64(a.claim);
      list.push_back(std::move(item));
    }
    doc["attest"] = std::move(list);
  }
  return base::ToBytes(base::WriteJSON(doc));
}

base::Result<Draft> DecodeDraft(base::ByteView bytes) {
  VELT_ASSIGN_OR_RETURN(nlohmann::json doc, base::ParseJSON(base::AsText(bytes)));
  Draft d;
  // On an error the partly filled draft is dropped and only the error goes back.
  VELT_TRY(readDraft(doc, d));
  return d;
}

}  // namespace velt::working
