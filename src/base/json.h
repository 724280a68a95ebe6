// Writing JSON the way velt's files and replies need it: compact or indented
// with a chosen indent, keys in their order or sorted by bytes, strings
// escaped as the house rules say (control bytes as \b \f \n \r \t or \u00XX,
// optionally <, > and & as \u003c \u003e \u0026, U+2028 and U+2029 always
// escaped, invalid UTF-8 written as \ufffd).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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
