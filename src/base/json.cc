/*
 * Writes nlohmann JSON values as text, parses text back into them and looks up object members.
 * Both WriteJSON overloads start one recursive writer at depth 0; it appends each piece to a
 * single string and sends keys and string values alike through AppendJSONString. On the reading
 * side, ParseJSON turns the library's exceptions into error results, and FindMember falls back on
 * MemberNameMatches when the exact name is absent.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/utf8.h"

namespace velt::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// A template because ordered_json and json are distinct types. It holds the output by reference,
// so the string must outlive the writer.
template <typename J>
class Writer {
 public:
  Writer(std::string& out, JsonStyle style) : out_(out), style_(style) {}

  void Value(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      // Discarded values, like binary ones below, become null instead of failing the write.
      case nlohmann::json::value_t::discarded:
        out_ += "null";
        break;
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer:
        out_ += std::to_string(v.template get<int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        out_ += std::to_string(v.template get<uint64_t>());
        break;
      case nlohmann::json::value_t::number_float:
        Float(v.template get<double>());
        break;
      case nlohmann::json::value_t::string:
        AppendJSONString(out_, v.template get_ref<const std::string&>(), style_.html);
        break;
      case nlohmann::json::value_t::binary:
        out_ += "null";
        break;
      case nlohmann::json::value_t::array:
        Array(v, depth);
        break;
      case nlohmann::json::value_t::object:
        Object(v, depth);
        break;
    }
  }

 private:
  void Float(double d) {
    if (!std::isfinite(d)) {
      out_ += "null";
      return;
    }
    double a = std::fabs(d);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
      out_ += fmt::format("{:e}", d);
    } else {
      out_ += fmt::format("{}", d);
    }
  }

  // Writes nothing when the indent is 0, so Array and Object share one path for both layouts;
  // depth 2 with indent 4 gives a line break and 8 spaces.
  void Newline(int depth) {
    if (style_.indent > 0) {
      out_ += '\n';
      out_.append(static_cast<size_t>(depth * style_.indent), ' ');
    }
  }

  void Array(const J& v, int depth) {
    // Returns early, since the general path would put a line break between the brackets when
    // indenting.
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) {
        out_ += ',';
      }
      first = false;
      Newline(depth + 1);
      Value(e, depth + 1);
    }
    Newline(depth);
    out_ += ']';
  }

  void Object(const J& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    // Pointers into v avoid copying subtrees while sorting; they hold because v is not changed
    // during the write.
    std::vector<std::pair<const std::string*, const J*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      members.emplace_back(&it.key(), &it.value());
    }
    if (style_.keys == KeyOrder::kSorted) {
      // std::string compares bytes as unsigned values, so "Z" sorts before "a".
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
      if (!first) {
        out_ += ',';
      }
      first = false;
      Newline(depth + 1);
      AppendJSONString(out_, *key, style_.html);
      out_ += style_.indent > 0 ? ": " : ":";
      Value(*value, depth + 1);
    }
    Newline(depth);
    out_ += '}';
  }

  std::string& out_;
  JsonStyle style_;
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, HtmlEscape html) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the ASCII test without
    // this cast.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Advances before the switch, because each escape case jumps straight to the next loop
      // round.
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || (html == HtmlEscape::kYes && (c == '<' || c == '>' || c == '&'))) {
        out += "\\u00";
        out += kLowerHex[c >> 4];
        out += kLowerHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    // The size tells a broken byte from a genuine U+FFFD in the text, which takes three bytes and
    // is copied unchanged.
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out += '"';
}

std::string WriteJSON(const Json& value, JsonStyle style) {
  std::string out;
  Writer<Json>(out, style).Value(value, 0);
  return out;
}

std::string WriteJSON(const nlohmann::json& value, JsonStyle style) {
  std::string out;
  Writer<nlohmann::json>(out, style).Value(value, 0);
  return out;
}

}  // namespace velt::base

namespace velt::base {

Result<nlohmann::json> ParseJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (size_t close = what.find("] "); close != std::string_view::npos) {
        what.remove_prefix(close + 2);
      }
    }
    return Errorf("json: {}", what);
  }
}

// The result points into obj and lasts only as long as that member does.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) {
    return nullptr;
  }
  if (auto it = obj.find(name); it != obj.end()) {
    return &*it;
  }
  // This type keeps members sorted by key, so with "NAME" and "Name" present a search for "name"
  // finds "NAME".
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (MemberNameMatches(it.key(), name)) {
      return &*it;
    }
  }
  return nullptr;
}

bool MemberNameMatches(std::string_view name, std::string_view want) {
  auto fold = [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  // The size check comes first because std::equal reads as many bytes from want as name has.
  return name.size() == want.size() &&
         std::equal(name.begin(), name.end(), want.begin(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

std::string_view JSONTypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

}  // namespace velt::base
