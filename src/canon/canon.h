// Canonical JSON: one byte-exact form of a JSON value.
//
// No whitespace; null, true, false; integers only, written as their text;
// strings as valid UTF-8 with only " \ and the bytes below 0x20 escaped
// (\b \f \n \r \t, else \u00xx); lists in order; maps with each key once,
// sorted by the keys' bytes.
//
//   Canon(text)         the canonical bytes of the one JSON value in text
//   Check(text)         an error unless text is canonical
//   Marshal(value)      the canonical bytes of a Value, nlohmann value, record
//   Strict(text, &rec)  read a record; text must be its canonical form
//   Peek(text, key)     one top-level string member, the rest left unread
//
// A record is a type with a member `base::Json ToJSON() const` or one that
// supplies its own JSON form, `base::Result<std::string> MarshalJSON() const`
// (preferred when both exist). Strict also needs a member
// `base::Error FromJSON(const nlohmann::json&)` that fills the record from
// what a standard reader gives (leniently, as the record decides).
#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "canon/errors.h"
#include "canon/value.h"

namespace velt::canon {

// The canonical bytes of the one JSON value in `text`. Reader errors
// (kBadJSON) come back as they are; anything but whitespace after the value
// is "canon: trailing bytes after the value"; a number with a fraction or
// exponent is kFloat. Escapes are decoded, invalid UTF-8 becomes U+FFFD and a
// repeated key keeps its last value, so Canon repairs what Check refuses.
base::Result<std::string> Canon(std::string_view text);

// No error exactly when Canon(text) succeeds and equals `text` byte for
// byte; kNotCanonical when it succeeds with other bytes.
base::Error Check(std::string_view text);

// Marshal validates first (kBadUTF8 for any string or key that is not valid
// UTF-8), then writes the canonical form.
base::Result<std::string> Marshal(const Value& value);
base::Result<std::string> Marshal(const nlohmann::json& value);
base::Result<std::string> Marshal(const base::Json& value);

// Whether `key` is the first top-level member of the JSON object `text` with
// that key and holds a string; then its (decoded) value. Only that much of
// `text` is read: nothing after the found member is looked at. Never fails:
// anything else, bad JSON included, is nullopt.
std::optional<std::string> Peek(std::string_view text, std::string_view key);

// A record that supplies its own JSON form.
template <typename T>
concept SuppliesJSON = requires(const T& t) {
  { t.MarshalJSON() } -> std::same_as<base::Result<std::string>>;
};

// nlohmann's two kinds of value.
template <typename T>
concept NlohmannJSON = std::same_as<std::remove_cvref_t<T>, base::Json> ||
    std::same_as<std::remove_cvref_t<T>, nlohmann::json>;

// A record described by the nlohmann value it gives.
template <typename T>
concept DescribesJSON = requires(const T& t) {
  { t.ToJSON() } -> NlohmannJSON;
};

template <typename T>
concept Record = SuppliesJSON<T> || DescribesJSON<T>;

// A record Strict can read into.
template <typename T>
concept ReadableRecord = Record<T> && requires(T& t, const nlohmann::json& j) {
  { t.FromJSON(j) } -> std::same_as<base::Error>;
};

namespace detail {
// Marshal of a record's own JSON text: kBadUTF8 unless it is valid UTF-8,
// then Canon of it.
base::Result<std::string> MarshalSupplied(const std::string& text);
// Check(text), then the value of text as a standard reader hands it over.
base::Result<nlohmann::json> ReadCanonical(std::string_view text);
// kNotCanonical unless `marshalled` equals `text`.
base::Error SameBytes(std::string_view marshalled, std::string_view text);
base::Error NowhereToReadInto();
base::Error RecordFailed(const char* what);
}  // namespace detail

template <SuppliesJSON T>
base::Result<std::string> Marshal(const T& record) {
  VELT_ASSIGN_OR_RETURN(std::string text, record.MarshalJSON());
  return detail::MarshalSupplied(text);
}

// A record with both forms is written with its own (MarshalJSON).
template <typename T>
concept OnlyDescribesJSON = DescribesJSON<T> && !SuppliesJSON<T>;

template <OnlyDescribesJSON T>
base::Result<std::string> Marshal(const T& record) {
  return Marshal(record.ToJSON());
}

// An absent record is written as null.
template <Record T>
base::Result<std::string> Marshal(const T* record) {
  if (record == nullptr) {
    return std::string("null");
  }
  return Marshal(*record);
}

// Decodes the canonical `text` into `*target`, then insists that `text` is
// exactly Marshal(*target): a member the record does not have, a member it
// reads leniently, a missing member the record always writes, or a value it
// cannot hold exactly gives kNotCanonical. A number beyond 64 bits is a
// reader error, as no record can hold it.
template <ReadableRecord T>
base::Error Strict(std::string_view text, T* target) {
  auto json = detail::ReadCanonical(text);
  if (!json.ok()) {
    return json.error();
  }
  if (target == nullptr) {
    return detail::NowhereToReadInto();
  }
  try {
    VELT_TRY(target->FromJSON(*json));
  } catch (const nlohmann::json::exception& e) {
    return detail::RecordFailed(e.what());
  }
  auto again = Marshal(*target);
  if (!again.ok()) {
    return again.error();
  }
  return detail::SameBytes(*again, text);
}

}  // namespace velt::canon
