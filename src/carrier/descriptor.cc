#include "carrier/descriptor.h"

#include <limits>

#include "base/json.h"
#include "canon/read.h"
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

// Decodes base64 text straight into a secret; the decoder's buffer is wiped
// on every way out.
base::Result<base::Secret> unbase64Secret(std::string_view text) {
  base::Result<base::Bytes> bytes = base::Unbase64(text);
  if (!bytes.ok()) {
    return bytes.error();
  }
  base::Secret out(*bytes);
  base::WipeBytes(*bytes);
  return out;
}

void appendBase64(std::string& out, const base::Secret& value) {
  std::string text = base::Base64(value.view());
  out += '"';
  out += text;
  out += '"';
  base::WipeBytes(text);
}

base::Error blockError(std::string_view what) { return base::Errorf("sealed block: {}", what); }

// Reads the members of a JSON object, the opening brace already consumed,
// handing each name to `member`, which reads the value.
template <typename F>
base::Error readMembers(canon::Reader& in, F member) {
  if (in.Consume('}')) {
    return {};
  }
  for (;;) {
    std::string name;
    VELT_TRY(in.ReadString(&name));
    if (!in.Consume(':')) {
      return blockError("expected : after a member name");
    }
    in.SkipSpace();
    VELT_TRY(member(name));
    if (in.Consume('}')) {
      return {};
    }
    if (!in.Consume(',')) {
      return blockError("expected , or } after a member");
    }
  }
}

// Reads one base64 string value into a secret, through `scratch`, which is
// wiped as a whole when it goes.
base::Result<base::Secret> readSecretValue(canon::Reader& in, base::SecretText& scratch) {
  scratch.text().clear();
  VELT_TRY(in.ReadString(&scratch.text()));
  return unbase64Secret(scratch.text());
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

namespace {

// The compact JSON of a sealed block, with "master" only when one is given.
base::Secret encodeBlock(const base::Secret* master,
                         const std::map<std::string, base::Secret>& secrets) {
  // Reserved up front so that no partial copy of the text is left behind in
  // a freed buffer: a name may grow sixfold by escaping, base64 by 4/3.
  auto b64 = [](size_t n) { return (n + 2) / 3 * 4; };
  size_t room = 32 + (master != nullptr ? b64(master->size()) : 0);
  for (const auto& [name, value] : secrets) {
    room += 6 * name.size() + b64(value.size()) + 8;
  }
  std::string text;
  text.reserve(room);
  text += '{';
  if (master != nullptr) {
    text += "\"master\":";
    appendBase64(text, *master);
    text += ',';
  }
  text += "\"secrets\":{";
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
  base::WipeBytes(text);
  return out;
}

}  // namespace

base::Secret EncodeSealedBlock(const base::Secret& master,
                               const std::map<std::string, base::Secret>& secrets) {
  return encodeBlock(&master, secrets);
}

base::Secret EncodeKeyBatch(const std::map<std::string, base::Secret>& secrets) {
  return encodeBlock(nullptr, secrets);
}

base::Result<SealedBlock> DecodeSealedBlock(base::ByteView bytes) {
  std::string_view text = base::AsText(bytes);
  // Key text is decoded into one buffer set aside at once: a decoded string
  // never takes more than three bytes for each byte read. A general JSON
  // reader would leave copies of it in buffers of its own.
  base::SecretText scratch(3 * text.size() + 1);
  SealedBlock block;
  canon::Reader in(text);
  in.SkipSpace();
  if (in.Next() == 'n') {
    VELT_TRY(in.ReadValue(nullptr));
  } else if (!in.Consume('{')) {
    return blockError("not an object");
  } else {
    VELT_TRY(readMembers(in, [&](const std::string& name) -> base::Error {
      bool is_master = base::MemberNameMatches(name, "master");
      bool is_secrets = base::MemberNameMatches(name, "secrets");
      // Null leaves a field as it is; other members are skipped.
      if (in.Next() == 'n' || !(is_master || is_secrets)) {
        return in.ReadValue(nullptr);
      }
      if (is_master) {
        if (in.Next() != '"') {
          return blockError("master is not a string");
        }
        VELT_ASSIGN_OR_RETURN(block.master, readSecretValue(in, scratch));
        return {};
      }
      if (!in.Consume('{')) {
        return blockError("secrets is not an object");
      }
      return readMembers(in, [&](const std::string& key) -> base::Error {
        base::Secret value;
        if (in.Next() == 'n') {
          VELT_TRY(in.ReadValue(nullptr));
        } else if (in.Next() != '"') {
          return blockError("a secret is not a string");
        } else {
          VELT_ASSIGN_OR_RETURN(value, readSecretValue(in, scratch));
        }
        block.secrets.insert_or_assign(key, std::move(value));
        return {};
      });
    }));
  }
  in.SkipSpace();
  if (!in.AtEnd()) {
    return blockError("trailing bytes after the object");
  }
  return block;
}

}  // namespace velt::carrier
