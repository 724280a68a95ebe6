/*
 * Moves identifiers between raw bytes, hexadecimal text and JSON, and derives them from content by
 * hashing. Both FromJSON overloads end in ParseID, which checks the text and then builds its
 * result through FromBytes, so text has one set of rules however it arrives.
 */
#include "frame/id.h"

#include <algorithm>

#include "crypto/sha256.h"

namespace velt::frame {

namespace {

// Takes the three facts it needs instead of a JSON value, so one body serves both JSON types.
// `text` is null when the value is not a string, so it is read only after the is_string test.
base::Result<ID> FromJSONValue(bool is_string, const char* type_name, const std::string* text) {
  if (!is_string) {
    return base::Errorf("json: cannot read {} into an identifier", type_name);
  }
  return ParseID(*text);
}

}  // namespace

std::optional<ID> ID::FromBytes(base::ByteView bytes) {
  if (bytes.size() != kSize) {
    return std::nullopt;
  }
  ID id;
  std::copy(bytes.begin(), bytes.end(), id.bytes_.begin());
  return id;
}

std::string ID::String() const { return base::Hex(bytes_); }

std::string ID::Short() const { return base::Hex(base::ByteView(bytes_).first(kShortSize)); }

bool ID::IsZero() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b == 0; });
}

base::Json ID::ToJSON() const { return base::Json(String()); }

base::Result<ID> ID::FromJSON(const nlohmann::json& value) {
  return FromJSONValue(value.is_string(), value.type_name(),
                       value.get_ptr<const nlohmann::json::string_t*>());
}

base::Result<ID> ID::FromJSON(const base::Json& value) {
  return FromJSONValue(value.is_string(), value.type_name(),
                       value.get_ptr<const base::Json::string_t*>());
}

base::Result<ID> ParseID(std::string_view text) {
  if (text.size() != ID::kTextSize) {
    return base::Errorf("id: bad length ({}, want {})", text.size(), ID::kTextSize);
  }
  base::Result<base::Bytes> bytes = base::Unhex(text);
  if (!bytes.ok()) {
    return base::Wrapf(bytes.error(), "id: {}");
  }
  // The dereference cannot meet an empty optional: 64 digits decode to 32 bytes, the one length
  // FromBytes takes.
  return *ID::FromBytes(*bytes);
}

ID Hash(base::ByteView bytes) {
  static_assert(ID::kSize == crypto::kSha256Size);
  return ID(crypto::Sha256(bytes));
}

}  // namespace velt::frame
