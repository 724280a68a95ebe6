/*
 * Turns JSON text or values into their canonical bytes and checks text against them. Text is read
 * into a Value and written again; checking means writing the canonical form and comparing bytes,
 * so the writer decides what is canonical. Values handed in directly are inspected before they are
 * written, while Peek works on the raw text and builds no Value.
 */
#include "canon/canon.h"

#include "base/utf8.h"
#include "canon/json.h"
#include "canon/read.h"
#include "canon/write.h"

namespace velt::canon {

namespace {

// The one value of `text` with nothing but whitespace after it.
base::Error ReadWhole(std::string_view text, Value* value) {
  Reader reader(text);
  VELT_TRY(reader.ReadValue(value));
  reader.SkipSpace();
  if (!reader.AtEnd()) {
    return base::Errorf("canon: trailing bytes after the value");
  }
  return {};
}

base::Result<std::string> Write(const Value& value, size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  VELT_TRY(WriteCanonical(value, out));
  return out;
}

}  // namespace

// For example, {"b": 1, "a": 2} gives {"a":2,"b":1}.
base::Result<std::string> Canon(std::string_view text) {
  Value value;
  VELT_TRY(ReadWhole(text, &value));
  return Write(value, text.size());
}

base::Error Check(std::string_view text) {
  auto canonical = Canon(text);
  if (!canonical.ok()) {
    return canonical.error();
  }
  return detail::SameBytes(*canonical, text);
}

base::Result<std::string> Marshal(const Value& value) {
  VELT_TRY(Inspect(value));
  return Write(value, 64);
}

base::Result<std::string> Marshal(const nlohmann::json& value) {
  VELT_TRY(CheckStrings(value));
  auto v = ValueFromJSON(value);
  if (!v.ok()) {
    return v.error();
  }
  return Marshal(*v);
}

base::Result<std::string> Marshal(const base::Json& value) {
  VELT_TRY(CheckStrings(value));
  auto v = ValueFromJSON(value);
  if (!v.ok()) {
    return v.error();
  }
  return Marshal(*v);
}

std::optional<std::string> Peek(std::string_view text, std::string_view key) {
  Reader reader(text);
  if (!reader.Consume('{')) {
    return std::nullopt;
  }
  if (reader.Consume('}')) {
    return std::nullopt;
  }
  std::string name;
  for (;;) {
    name.clear();
    // An Error counts as true when it holds a failure, so a failed ReadString ends the search.
    if (reader.ReadString(&name) || !reader.Consume(':')) {
      return std::nullopt;
    }
    if (name == key) {
      reader.SkipSpace();
      std::string value;
      if (reader.Next() != '"' || reader.ReadString(&value)) {
        return std::nullopt;
      }
      return value;
    }
    // Reading into null steps over a member that is not wanted: with key "type",
    // {"n":1,"type":"x"} has its 1 passed over before "x" is returned.
    if (reader.ReadValue(nullptr) || !reader.Consume(',')) {
      return std::nullopt;  // bad JSON, or the end of the object
    }
  }
}

namespace detail {

base::Result<std::string> MarshalSupplied(const std::string& text) {
  // Canon would replace invalid UTF-8 with U+FFFD and succeed, so it has to be refused first.
  if (!base::ValidUTF8(text)) {
    return kBadUTF8;
  }
  return Canon(text);
}

base::Result<nlohmann::json> ReadCanonical(std::string_view text) {
  Value value;
  VELT_TRY(ReadWhole(text, &value));
  // Does the work of Check here so that the parsed value can be used again below.
  VELT_ASSIGN_OR_RETURN(std::string canonical, Write(value, text.size()));
  VELT_TRY(SameBytes(canonical, text));
  return JSONFromValue(value);
}

base::Error SameBytes(std::string_view marshalled, std::string_view text) {
  return marshalled == text ? base::Error() : kNotCanonical;
}

base::Error NowhereToReadInto() { return base::Errorf("canon: nowhere to read into"); }

base::Error RecordFailed(const char* what) {
  return base::Errorf("canon: cannot read into the record: {}", what);
}

}  // namespace detail

}  // namespace velt::canon
