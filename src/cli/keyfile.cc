/*
 * Turns a private key into a small JSON record on disk and back again. Writing encodes the key as
 * hex and creates a new file; reading parses the record, checks its version and type, and decodes
 * the hex into a base::Secret. WipedText zeroes the hex and file texts it holds on each return
 * path, errors included.
 */
#include "cli/keyfile.h"

#include <sodium.h>

#include "base/bytes.h"
#include "base/file.h"
#include "base/json.h"

namespace velt::cli {

namespace {

constexpr int kKeyFileVersion = 1;
constexpr char kKeyFileType[] = "ed25519-private";

// Wipes a text holding key material when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

base::Error writeKeyFile(const std::string& path, std::span<const uint8_t> key) {
  // Must come first: the subspan(32) below is only defined for a key of at least 32 bytes.
  if (key.size() != kPrivateKeySize) {
    return base::Errorf("key file: a private key has {} bytes, not {}", kPrivateKeySize,
                        key.size());
  }
  WipedText hex{base::Hex(key)};
  base::Json record = base::Json::object();
  record["velt_key"] = kKeyFileVersion;
  record["type"] = kKeyFileType;
  record["key"] = hex.text;
  record["public"] = base::Hex(key.subspan(32));
  WipedText encoded{base::WriteJSON(record, {.indent = 1}) + "\n"};
  // The record holds its own copy of the hex, which no WipedText covers. It is zeroed only after
  // WriteJSON has used it.
  sodium_memzero(record["key"].get_ref<std::string&>().data(), hex.text.size());
  if (base::Exists(path)) {
    return base::Errorf("{} already exists; refusing to overwrite a key file", path);
  }
  return base::WriteNewFile(path, encoded.text, 0600);
}

base::Result<base::Secret> readKeyFile(const std::string& path) {
  VELT_ASSIGN_OR_RETURN(std::string raw, base::ReadFile(path));
  WipedText text{std::move(raw)};
  auto parsed = base::ParseJSON(text.text);
  if (!parsed.ok()) {
    return base::Wrapf(parsed.error(), "{1}: {0}", path);
  }
  const nlohmann::json& doc = *parsed;
  // A top-level null passes here, while an array, string or number gets the decoding error.
  if (!doc.is_object() && !doc.is_null()) {
    return base::Errorf("{}: json: cannot read {} into a key file", path, base::JSONTypeName(doc));
  }
  // Members are matched as a standard reader matches them; a member of the
  // wrong type is a decoding error.
  int64_t version = 0;
  std::string type;
  std::string key;
  for (auto [name, is_number] : {std::pair{"velt_key", true}, {"type", false}, {"key", false}}) {
    const nlohmann::json* m = base::FindMember(doc, name);
    // A missing or null member keeps its default. Version 0 or an empty type then fails as an
    // unknown key file, and an empty key fails as bad key material.
    if (m == nullptr || m->is_null()) {
      continue;
    }
    bool fits = is_number ? m->is_number_integer() : m->is_string();
    if (!fits) {
      return base::Errorf("{}: json: cannot read {} into the key file's {}", path,
                          base::JSONTypeName(*m), name);
    }
    if (is_number) {
      version = m->get<int64_t>();
    } else if (std::string_view(name) == "type") {
      type = m->get<std::string>();
    } else {
      key = m->get<std::string>();
    }
  }
  WipedText key_hex{std::move(key)};
  if (version != kKeyFileVersion || type != kKeyFileType) {
    return base::Errorf("{}: unknown key file", path);
  }
  auto bytes = base::Unhex(key_hex.text);
  // Bad hex and a wrong length give the same message. Hex that decodes to, say, 32 bytes is still
  // wiped before the error is returned.
  if (!bytes.ok() || bytes->size() != kPrivateKeySize) {
    if (bytes.ok()) {
      sodium_memzero(bytes->data(), bytes->size());
    }
    return base::Errorf("{}: bad key material", path);
  }
  base::Secret out(*bytes);
  // The decoded buffer is zeroed only once `out` has been built from it.
  sodium_memzero(bytes->data(), bytes->size());
  return out;
}

}  // namespace velt::cli
