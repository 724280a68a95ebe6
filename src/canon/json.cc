/*
 * Copies nlohmann trees into Values and back, and searches nlohmann trees for text that is not
 * valid UTF-8. Both copies go depth first with a stack of their own: a container with children is
 * pushed on `open` and the walk moves to its first child. Each finished value passes through
 * `done` into the container on top, which is finished in turn after its last child. Leaves go to
 * the scalar helpers, which hold the rules for numbers. The copies do not look at UTF-8, so
 * CheckStrings has to be called separately.
 */
#include "canon/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/utf8.h"
#include "canon/errors.h"

namespace velt::canon {

namespace {

using Type = nlohmann::json::value_t;

template <typename J>
base::Error CheckJSONStrings(const J& root) {
  // Holds pointers into the caller's tree, so nothing is copied. Children are visited last first,
  // which does not matter because every bad string gives the same error.
  std::vector<const J*> todo = {&root};
  while (!todo.empty()) {
    const J* j = todo.back();
    todo.pop_back();
    switch (j->type()) {
      case Type::string:
        if (!base::ValidUTF8(j->template get_ref<const std::string&>())) {
          return kBadUTF8;
        }
        break;
      case Type::array:
        for (const J& item : *j) {
          todo.push_back(&item);
        }
        break;
      case Type::object:
        for (auto it = j->begin(); it != j->end(); ++it) {
          if (!base::ValidUTF8(it.key())) {
            return kBadUTF8;
          }
          todo.push_back(&it.value());
        }
        break;
      // Numbers, booleans and null hold no text. Binary values pass here too and are refused later
      // by ScalarValue.
      default:
        break;
    }
  }
  return {};
}

// The text of a float: nlohmann's shortest round-trip spelling, which always
// has a full stop or an exponent.
base::Result<std::string> FloatText(double d) {
  // NaN and the infinities have to be caught before dump(), which would write them as null.
  if (std::isnan(d)) {
    return base::Wrapf(kFloat, "{}: {}", "NaN");
  }
  if (std::isinf(d)) {
    return base::Wrapf(kFloat, "{}: {}", d > 0 ? "+Inf" : "-Inf");
  }
  std::string text = nlohmann::json(d).dump();
  // Without a mark of a float the text would pass for an integer: a 1000 in place of 1000.0 would
  // be written without complaint.
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// `*out` = the Value of a nlohmann value that is neither a list nor a map.
template <typename J>
base::Error ScalarValue(const J& j, Value* out) {
  switch (j.type()) {
    case Type::null:
      *out = Value();
      return {};
    case Type::boolean:
      *out = Value(j.template get<bool>());
      return {};
    case Type::number_integer:
      *out = Value(Number{std::to_string(j.template get<int64_t>())});
      return {};
    // Kept apart from the signed case because values above the int64 maximum would turn negative
    // there.
    case Type::number_unsigned:
      *out = Value(Number{std::to_string(j.template get<uint64_t>())});
      return {};
    case Type::number_float: {
      auto text = FloatText(j.template get<double>());
      if (!text.ok()) {
        return text.error();
      }
      *out = Value(Number{std::move(*text)});
      return {};
    }
    case Type::string:
      *out = Value(j.template get<std::string>());
      return {};
    // Binary values end up here. Lists and maps do not, as ToValue deals with them before it calls
    // this.
    default:
      return base::Errorf("canon: cannot write {}", j.type_name());
  }
}

// For {"a":[7]} the map is pushed, then the list; 7 becomes `done` and goes into the list, the
// finished list becomes `done` and goes into the map under a, and then the empty stack ends the
// walk. `*out` is assigned only at that point, so an error leaves it as it was.
template <typename J>
base::Error ToValue(const J& root, Value* out) {
  // The lists and maps being copied, each with its next element.
  struct Open {
    const J* in;
    typename J::const_iterator next;
    Value copy;
  };
  std::vector<Open> open;
  const J* j = &root;
  Value done;
  for (;;) {
    if (j->is_array() || j->is_object()) {
      Value empty = j->is_array() ? Value(Value::List()) : Value(Value::Map());
      // Only containers with children are pushed, so `next` refers to a real element whenever it
      // is dereferenced.
      if (!j->empty()) {
        open.push_back(Open{j, j->cbegin(), std::move(empty)});
        // Points into the source tree and not into `open`, so it stays good when the vector grows.
        j = &*open.back().next;
        continue;
      }
      done = std::move(empty);
    } else {
      VELT_TRY(ScalarValue(*j, &done));
    }
    for (;;) {
      if (open.empty()) {
        *out = std::move(done);
        return {};
      }
      Open& top = open.back();
      if (top.in->is_array()) {
        top.copy.list_if()->push_back(std::move(done));
      } else {
        // The key must be read before `next` is advanced below, as it belongs to the child just
        // finished.
        top.copy.map_if()->insert_or_assign(top.next.key(), std::move(done));
      }
      if (++top.next != top.in->cend()) {
        j = &*top.next;
        break;
      }
      done = std::move(top.copy);
      open.pop_back();
    }
  }
}

// The whole text must be used up, so 1.5 fails because from_chars stops at the full stop. Out of
// range fails through `ec`, and so does an empty text. The sign of -0 is lost: it becomes the
// integer 0.
base::Result<nlohmann::json> FromNumber(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!text.empty() && text[0] == '-') {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && end == last) {
      return nlohmann::json(n);
    }
  } else {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && end == last) {
      return nlohmann::json(n);
    }
  }
  return base::Errorf("canon: cannot read number {}: a record holds integers of 64 bits", text);
}

// `*out` = the nlohmann value of a Value that is neither a list nor a map.
base::Error ScalarJSON(const Value& v, nlohmann::json* out) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      *out = *v.bool_if();
      return {};
    case Value::Kind::kNumber: {
      auto n = FromNumber(v.number_if()->text);
      if (!n.ok()) {
        return n.error();
      }
      *out = std::move(*n);
      return {};
    }
    case Value::Kind::kString:
      *out = *v.string_if();
      return {};
    // Just null is left for this case, since ToJSON takes lists and maps itself.
    default:
      *out = nullptr;
      return {};
  }
}

// The same walk as ToValue in the other direction. Lists and maps are separate types here, so an
// entry has two cursors: `index` counts when `list` is set, and `member` when `map` is.
base::Error ToJSON(const Value& root, nlohmann::json* out) {
  // The lists and maps being copied, each with its next element.
  struct Open {
    const Value::List* list;  // else `map`
    const Value::Map* map;
    size_t index;
    Value::Map::const_iterator member;
    nlohmann::json copy;
  };
  std::vector<Open> open;
  const Value* v = &root;
  nlohmann::json done;
  for (;;) {
    if (const Value::List* list = v->list_if()) {
      if (!list->empty()) {
        open.push_back(Open{list, nullptr, 0, {}, nlohmann::json::array()});
        v = &list->front();
        continue;
      }
      done = nlohmann::json::array();
    } else if (const Value::Map* map = v->map_if()) {
      if (!map->empty()) {
        open.push_back(Open{nullptr, map, 0, map->begin(), nlohmann::json::object()});
        v = &map->begin()->second;
        continue;
      }
      done = nlohmann::json::object();
    } else {
      VELT_TRY(ScalarJSON(*v, &done));
    }
    for (;;) {
      if (open.empty()) {
        *out = std::move(done);
        return {};
      }
      Open& top = open.back();
      if (top.list != nullptr) {
        top.copy.push_back(std::move(done));
        if (++top.index < top.list->size()) {
          v = &(*top.list)[top.index];
          break;
        }
      } else {
        top.copy[top.member->first] = std::move(done);
        if (++top.member != top.map->end()) {
          v = &top.member->second;
          break;
        }
      }
      // Move the copy out before popping, because `top` refers to the entry that pop_back
      // destroys.
      done = std::move(top.copy);
      open.pop_back();
    }
  }
}

}  // namespace

base::Error CheckStrings(const nlohmann::json& json) { return CheckJSONStrings(json); }
base::Error CheckStrings(const base::Json& json) { return CheckJSONStrings(json); }

base::Result<Value> ValueFromJSON(const nlohmann::json& json) {
  // Starts out holding a null so that the walk can fill the result in place.
  base::Result<Value> value{Value()};
  VELT_TRY(ToValue(json, &*value));
  return value;
}

base::Result<Value> ValueFromJSON(const base::Json& json) {
  base::Result<Value> value{Value()};
  VELT_TRY(ToValue(json, &*value));
  return value;
}

base::Result<nlohmann::json> JSONFromValue(const Value& value) {
  base::Result<nlohmann::json> json{nlohmann::json()};
  VELT_TRY(ToJSON(value, &*json));
  return json;
}

}  // namespace velt::canon
