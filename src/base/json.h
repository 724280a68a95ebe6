// Writing JSON the way velt's files and replies need it: compact or indented
// with a chosen indent, keys in their order or sorted by bytes, strings
// escaped as the house rules say (control bytes as \b \f \n \r \t or \u00XX,
// optionally <, > and & as \u003c \u003e \u0026, U+2028 and U+2029 always
// escaped, invalid UTF-8 written as \ufffd).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velt::base {

using Json = nlohmann::ordered_json;

enum class HtmlEscape { kNo, kYes };
enum class KeyOrder { kAsGiven, kSorted };

struct JsonStyle {
  int indent = 0;  // spaces per level; 0 writes compact JSON
  HtmlEscape html = HtmlEscape::kYes;
  KeyOrder keys = KeyOrder::kAsGiven;
};

// Writes a JSON value. Empty objects and lists are written as {} and [].
std::string WriteJSON(const Json& value, JsonStyle style = {});
std::string WriteJSON(const nlohmann::json& value, JsonStyle style = {});

// Appends `s` as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view s, HtmlEscape html);

}  // namespace velt::base

namespace velt::base {

// Reads one JSON document leniently as a standard reader does (a repeated
// member keeps its last value). The error names the problem and its place.
Result<nlohmann::json> ParseJSON(std::string_view text);

// Whether the member name `name` stands for `want` as a standard reader
// matches members to fields: byte for byte but for ASCII letter case.
bool MemberNameMatches(std::string_view name, std::string_view want);

// The member `name` of an object: an exact match wins, else the first member
// whose name matches without regard to letter case. Null when absent or when
// `obj` is not an object.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name);

// The JSON reader's name of a value's type ("string", "number", "object", ...).
std::string_view JSONTypeName(const nlohmann::json& value);

}  // namespace velt::base
