#include "carrier/descriptor.h"

#include <openssl/crypto.h>

#include <limits>

#include "base/json.h"
#include "carrier/errors.h"

namespace velt::carrier {

namespace {

base::Error typeError(const nlohmann::json& v, std::string_view field) {
  if (v.is_number()) {
    return base::Errorf("json: cannot read number {} into the descriptor's {}", v.dump(), field);
  }
  return base::Errorf("json: cannot read {} into the descriptor's {}", base::JSONTypeName(v),
                      field);
}

// Reads the member `key` of `obj` into `out`; an absent or null member leaves
// `out` as it is.
base::Error readString(const nlohmann::json& obj, std::string_view key, std::string_view field,
                       std::string& out) {
  const nlohmann::json* v = base::FindMember(obj, key);
  if (v == nullptr || v->is_null()) {
    return {};
  }
  if (!v->is_string()) {
    return typeError(*v, field);
  }
  out = v->get<std::string>();
  return {};
}

base::Error readInt(const nlohmann::json& obj, std::string_view key, std::string_view field,
                    int64_t& out) {
  const nlohmann::json* v = base::FindMember(obj, key);
  if (v == nullptr || v->is_null()) {
    return {};
  }
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  return typeError(*v, field);
}

base::Error decode(const nlohmann::json& doc, Descriptor& d) {
  if (doc.is_null()) {
    return {};
  }
  if (!doc.is_object()) {
    return base::Errorf("json: cannot read {} into a descriptor", base::JSONTypeName(doc));
  }
  VELT_TRY(readInt(doc, "velt", "velt", d.version));
  VELT_TRY(readString(doc, "anchor", "anchor", d.anchor));
  if (const nlohmann::json* kdf = base::FindMember(doc, "kdf"); kdf && !kdf->is_null()) {
    if (!kdf->is_object()) {
      return typeError(*kdf, "kdf");
    }
    VELT_TRY(readString(*kdf, "alg", "kdf.alg", d.alg));
    VELT_TRY(readString(*kdf, "salt", "kdf.salt", d.salt));
    VELT_TRY(readInt(*kdf, "iter", "kdf.iter", d.iter));
  }
  VELT_TRY(readString(doc, "sealed", "sealed", d.sealed));
  VELT_TRY(readString(doc, "note", "note", d.note));
  return {};
}

void wipe(std::string& s) {
  if (!s.empty()) {
    OPENSSL_cleanse(s.data(), s.size());
  }
}

// Overwrites every string value of a parsed document.
void wipeStrings(nlohmann::json& v) {
  if (v.is_string()) {
    wipe(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (auto& child : v) {
      wipeStrings(child);
    }
  }
}

// Decodes base64 text straight into a secret, wiping the decoder's buffer.
base::Result<base::Secret> unbase64Secret(std::string_view text) {
  base::Result<base::Bytes> bytes = base::Unbase64(text);
  if (!bytes.ok()) {
    return bytes.error();
  }
  base::Secret out(*bytes);
  if (!bytes->empty()) {
    OPENSSL_cleanse(bytes->data(), bytes->size());
  }
  return out;
}

void appendBase64(std::string& out, const base::Secret& value) {
  std::string text = base::Base64(value.view());
  out += '"';
  out += text;
  out += '"';
  wipe(text);
}

base::Result<SealedBlock> decodeBlock(const nlohmann::json& doc) {
  SealedBlock block;
  if (doc.is_null()) {
    return block;
  }
  if (!doc.is_object()) {
    return base::Error::New("sealed block: not an object");
  }
  if (const nlohmann::json* master = base::FindMember(doc, "master");
      master && !master->is_null()) {
    if (!master->is_string()) {
      return base::Error::New("sealed block: master is not a string");
    }
    VELT_ASSIGN_OR_RETURN(block.master, unbase64Secret(master->get_ref<const std::string&>()));
  }
  const nlohmann::json* secrets = base::FindMember(doc, "secrets");
  if (secrets == nullptr || secrets->is_null()) {
    return block;
  }
  if (!secrets->is_object()) {
    return base::Error::New("sealed block: secrets is not an object");
  }
  for (auto it = secrets->begin(); it != secrets->end(); ++it) {
    base::Secret value;
    if (!it.value().is_null()) {
      if (!it.value().is_string()) {
        return base::Error::New("sealed block: a secret is not a string");
      }
      VELT_ASSIGN_OR_RETURN(value, unbase64Secret(it.value().get_ref<const std::string&>()));
    }
    block.secrets.insert_or_assign(it.key(), std::move(value));
  }
  return block;
}

}  // namespace

std::string EncodeDescriptor(const Descriptor& d) {
  base::Json doc;
  doc["velt"] = d.version;
  doc["anchor"] = d.anchor;
  doc["kdf"]["alg"] = d.alg;
  doc["kdf"]["salt"] = d.salt;
  doc["kdf"]["iter"] = d.iter;
  doc["sealed"] = d.sealed;
  doc["note"] = d.note;
  std::string text = base::WriteJSON(doc, {.indent = 1, .html = base::HtmlEscape::kYes});
  text += '\n';
  return text;
}

base::Result<Descriptor> DecodeDescriptor(std::string_view text) {
  base::Result<nlohmann::json> doc = base::ParseJSON(text);
  if (!doc.ok()) {
    return base::Wrapf(kNotCarrier, "{}: {}", doc.error().Message());
  }
  Descriptor d;
  if (base::Error err = decode(*doc, d)) {
    return base::Wrapf(kNotCarrier, "{}: {}", err.Message());
  }
  return d;
}

base::Secret EncodeSealedBlock(const base::Secret& master,
                               const std::map<std::string, base::Secret>& secrets) {
  // Reserved up front so that no partial copy of the text is left behind in
  // a freed buffer: a name may grow sixfold by escaping, base64 by 4/3.
  auto b64 = [](size_t n) { return (n + 2) / 3 * 4; };
  size_t room = 32 + b64(master.size());
  for (const auto& [name, value] : secrets) {
    room += 6 * name.size() + b64(value.size()) + 8;
  }
  std::string text;
  text.reserve(room);
  text += "{\"master\":";
  appendBase64(text, master);
  text += ",\"secrets\":{";
  bool first = true;
  for (const auto& [name, value] : secrets) {  // std::map: ascending byte order
    if (!first) {
      text += ',';
    }
    first = false;
    base::AppendJSONString(text, name, base::HtmlEscape::kYes);
    text += ':';
    appendBase64(text, value);
  }
  text += "}}";
  base::Secret out(base::AsBytes(text));
  wipe(text);
  return out;
}

base::Result<SealedBlock> DecodeSealedBlock(base::ByteView text) {
  base::Result<nlohmann::json> doc = base::ParseJSON(base::AsText(text));
  if (!doc.ok()) {
    return doc.error();
  }
  base::Result<SealedBlock> block = decodeBlock(*doc);
  wipeStrings(*doc);
  return block;
}

}  // namespace velt::carrier
