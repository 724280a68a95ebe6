/*
 * Turns a Value into canonical JSON text and vets a Value beforehand. The writer keeps a stack of
 * open lists and maps, writes one value at a time and, after each, steps to the next element or
 * closes what is finished. The inspection walks the same tree with a stack of its own and writes
 * nothing. Both share the depth limit and the UTF-8 rule, but the writer refuses fractions and
 * exponents, which the inspection allows, and leaves the rest of the number grammar to it.
 */
#include "canon/write.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/utf8.h"
#include "canon/errors.h"

namespace velt::canon {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

base::Error FloatError(const std::string& text) { return base::Wrapf(kFloat, "{}: {}", text); }

base::Error AppendString(std::string& out, const std::string& s) {
  if (!base::ValidUTF8(s)) {
    return kBadUTF8;
  }
  AppendCanonicalString(out, s);
  return {};
}

// A list or map being written and the position of the element in hand.
struct Level {
  // Both pointers borrow from the value being written, which must stay unchanged until the writer
  // returns. index is used for a list, member for a map.
  const Value::List* list = nullptr;  // else `map`
  const Value::Map* map = nullptr;
  size_t index = 0;
  Value::Map::const_iterator member{};
};

}  // namespace

base::Error TooDeep() { return base::Errorf("canon: nesting deeper than {} levels", kMaxDepth); }

void AppendCanonicalString(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up, 0x7f and the slash pass through unescaped, so a multi-byte character is
    // copied whole.
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kLowerHex[c >> 4];
        out += kLowerHex[c & 0xF];
        break;
    }
  }
  out.append(s.substr(run));
  out += '"';
}

base::Error WriteCanonical(const Value& value, std::string& out) {
  std::vector<Level> open;
  const Value* v = &value;
  for (;;) {
    // Write `v`, or open it and go on with its first element.
    switch (v->kind()) {
      case Value::Kind::kNull:
        out += "null";
        break;
      case Value::Kind::kBool:
        out += *v->bool_if() ? "true" : "false";
        break;
      case Value::Kind::kNumber: {
        const std::string& text = v->number_if()->text;
        // The text alone decides: 1e2 and 1.0 are refused although they are whole numbers, and -0
        // is written as it stands.
        if (text.find_first_of(".eE") != std::string::npos) {
          return FloatError(text);
        }
        out += text;
        break;
      }
      case Value::Kind::kString:
        VELT_TRY(AppendString(out, *v->string_if()));
        break;
      case Value::Kind::kList: {
        // open holds the containers around this one, so kMaxDepth of them may nest and one more is
        // refused, even when it is empty.
        if (open.size() >= static_cast<size_t>(kMaxDepth)) {
          return TooDeep();
        }
        const Value::List& list = *v->list_if();
        out += '[';
        // An empty list never goes on the stack: the step below takes front(), and the closing
        // loop assumes that an element was just written.
        if (list.empty()) {
          out += ']';
          break;
        }
        open.push_back(Level{.list = &list});
        v = &list.front();
        continue;
      }
      case Value::Kind::kMap: {
        if (open.size() >= static_cast<size_t>(kMaxDepth)) {
          return TooDeep();
        }
        // std::map keeps the keys in ascending order of their bytes, unsigned.
        const Value::Map& map = *v->map_if();
        out += '{';
        if (map.empty()) {
          out += '}';
          break;
        }
        open.push_back(Level{.map = &map, .member = map.begin()});
        VELT_TRY(AppendString(out, map.begin()->first));
        out += ':';
        v = &map.begin()->second;
        continue;
      }
    }
    // `v` is written: go on with the next element, closing what is done.
    for (;;) {
      if (open.empty()) {
        return {};
      }
      Level& top = open.back();
      if (top.list != nullptr) {
        // index still names the element just written, so it is raised before the test. In [[1],2]
        // the 1 ends the inner list, which is closed and popped; the outer index then goes to 1
        // and the 2 follows.
        if (++top.index < top.list->size()) {
          out += ',';
          v = &(*top.list)[top.index];
          break;
        }
        out += ']';
      } else {
        if (++top.member != top.map->end()) {
          out += ',';
          VELT_TRY(AppendString(out, top.member->first));
          out += ':';
          v = &top.member->second;
          break;
        }
        out += '}';
      }
      open.pop_back();
    }
  }
}

base::Error Inspect(const Value& value) {
  // Both findings are held back until the walk ends, because a bad string later in the value takes
  // precedence over them.
  const std::string* bad_number = nullptr;
  bool too_deep = false;
  // Values still to look at, each with the number of lists and maps around
  // it; pushed in reverse so that they come out in the order of the text.
  std::vector<std::pair<const Value*, int>> todo = {{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case Value::Kind::kString:
        if (!base::ValidUTF8(*v->string_if())) {
          return kBadUTF8;
        }
        break;
      case Value::Kind::kNumber:
        if (bad_number == nullptr && !ValidNumber(v->number_if()->text)) {
          bad_number = &v->number_if()->text;
        }
        break;
      case Value::Kind::kList: {
        too_deep = too_deep || depth >= kMaxDepth;
        const Value::List& list = *v->list_if();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
          todo.emplace_back(&*it, depth + 1);
        }
        break;
      }
      case Value::Kind::kMap: {
        too_deep = too_deep || depth >= kMaxDepth;
        const Value::Map& map = *v->map_if();
        for (auto it = map.rbegin(); it != map.rend(); ++it) {
          if (!base::ValidUTF8(it->first)) {
            return kBadUTF8;
          }
          todo.emplace_back(&it->second, depth + 1);
        }
        break;
      }
      default:
        break;
    }
  }
  if (bad_number != nullptr) {
    return base::Errorf("canon: invalid number literal {}", base::Quote(*bad_number));
  }
  if (too_deep) {
    return TooDeep();
  }
  return {};
}

// i moves past each part in turn, and the text is valid if nothing is left. For 01 the 0 is a
// whole integer part, i stops at 1 and the length is 2, so it is refused.
bool ValidNumber(std::string_view t) {
  size_t i = 0;
  auto digit = [&](size_t at) { return at < t.size() && t[at] >= '0' && t[at] <= '9'; };
  if (i < t.size() && t[i] == '-') {
    ++i;
  }
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digit(i)) {
    while (digit(i)) {
      ++i;
    }
  } else {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) {
      return false;
    }
    while (digit(i)) {
      ++i;
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      ++i;
    }
    if (!digit(i)) {
      return false;
    }
    while (digit(i)) {
      ++i;
    }
  }
  return i == t.size();
}

}  // namespace velt::canon
