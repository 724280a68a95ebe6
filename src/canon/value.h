// The values canonical JSON works on: the six JSON kinds, with a number kept
// as its exact text (so a 30-digit integer stays whole and "-0" stays "-0").
#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velt::canon {

// A JSON number as the text it was written with.
struct Number {
  std::string text;
  friend bool operator==(const Number&, const Number&) = default;
};

// Integer types other than bool and char.
template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

class Value {
 public:
  using List = std::vector<Value>;
  // Keys are unique and ordered by their bytes, unsigned (std::string's order).
  using Map = std::map<std::string, Value>;
  enum class Kind { kNull, kBool, kNumber, kString, kList, kMap };

  Value() = default;                               // null
  Value(std::nullptr_t) {}                         // NOLINT: implicit by design
  Value(bool b) : data_(b) {}                      // NOLINT
  Value(Number n) : data_(std::move(n)) {}         // NOLINT
  Value(std::string s) : data_(std::move(s)) {}    // NOLINT
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT
  Value(List l) : data_(std::move(l)) {}           // NOLINT
  Value(Map m) : data_(std::move(m)) {}            // NOLINT
  // An integer, written in decimal.
  template <Integer T>
  Value(T n) : data_(Number{std::to_string(n)}) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  // The kind as JSON names it, for messages: "null", "bool", "number", "string", "array", "object".
  const char* kind_name() const {
    static constexpr const char* kNames[] = {"null", "bool", "number", "string", "array", "object"};
    return kNames[data_.index()];
  }

  // The held value, or nullptr when this value is of another kind.
  const bool* bool_if() const { return std::get_if<bool>(&data_); }
  const Number* number_if() const { return std::get_if<Number>(&data_); }
  const std::string* string_if() const { return std::get_if<std::string>(&data_); }
  const List* list_if() const { return std::get_if<List>(&data_); }
  const Map* map_if() const { return std::get_if<Map>(&data_); }
  List* list_if() { return std::get_if<List>(&data_); }
  Map* map_if() { return std::get_if<Map>(&data_); }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, List, Map> data_;
};

}  // namespace velt::canon
