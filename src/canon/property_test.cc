// Randomized round trips: random values through Marshal, Canon, Check, Read
// and Peek, and the same values spelt noisily, with a fixed seed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "canon/canon.h"
#include "canon/read.h"

namespace velt::canon {
namespace {

// Canon's output, or "error: " and its message.
std::string CanonOf(std::string_view text) {
  auto r = Canon(text);
  return r.ok() ? *r : "error: " + r.error().Message();
}

// Makes random values and noisy spellings of them from one generator, so each draw depends on all
// the draws before it. Adding or removing a call changes every later value of the run.
class RandomJSON {
 public:
  explicit RandomJSON(uint32_t seed) : rng_(seed) {}

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }

  // A valid UTF-8 string favouring the bytes with special spellings.
  std::string String() {
    std::string s;
    int n = Int(0, 8);
    for (int i = 0; i < n; ++i) {
      // Cases 5 and 6 both fall to the default, so about two pieces in seven are plain printable
      // ASCII and the rest are characters that need care in writing or decoding.
      switch (Int(0, 6)) {
        case 0:
          s += static_cast<char>(Int(0, 0x1F));
          break;
        case 1:
          // Picks a quote, a backslash, a slash or 0x7f.
          s += "\"\\/\x7f"[Int(0, 3)];
          break;
        case 2:
          base::AppendRune(s, static_cast<char32_t>(Int(0x80, 0x7FF)));
          break;
        case 3: {
          auto r = static_cast<char32_t>(Int(0x800, 0xFFFF));
          // The range 0xD800 to 0xDFFF holds the surrogates, which valid UTF-8 cannot contain, so
          // a draw from it is replaced by the first code point after it.
          base::AppendRune(s, r >= 0xD800 && r < 0xE000 ? 0xE000 : r);
          break;
        }
        case 4:
          base::AppendRune(s, static_cast<char32_t>(Int(0x10000, 0x10FFFF)));
          break;
        default:
          s += static_cast<char>(Int(0x20, 0x7E));
          break;
      }
    }
    return s;
  }

  // Makes integers only, since a float would make Marshal fail and the round trip needs it to
  // succeed.
  std::string NumberText() {
    switch (Int(0, 3)) {
      case 0:
        return std::to_string(std::uniform_int_distribution<int64_t>()(rng_));
      case 1:
        return "-0";
      case 2: {
        std::string big = Chance(50) ? "-" : "";
        // The first digit is 1 to 9 because a leading zero is not valid JSON. With up to 40 digits
        // after it, the number often exceeds 64 bits, which only text can carry.
        big += static_cast<char>('1' + Int(0, 8));
        for (int i = Int(0, 40); i > 0; --i) {
          big += static_cast<char>('0' + Int(0, 9));
        }
        return big;
      }
      default:
        return std::to_string(Int(0, 9));
    }
  }

  Value Make(int depth) {
    // Below depth 3 only the four scalar cases can be drawn, which bounds the recursion:
    // containers occur at depths 0 to 3, so at most four are nested.
    switch (Int(0, depth > 3 ? 3 : 5)) {
      case 0:
        return Value();
      case 1:
        return Value(Chance(50));
      case 2:
        return Value(Number{NumberText()});
      case 3:
        return Value(String());
      case 4: {
        Value::List list;
        for (int i = Int(0, 4); i > 0; --i) {
          list.push_back(Make(depth + 1));
        }
        return Value(std::move(list));
      }
      default: {
        Value::Map map;
        for (int i = Int(0, 4); i > 0; --i) {
          // A key drawn twice replaces the earlier member, so the map can end up smaller than the
          // count drawn.
          map.insert_or_assign(String(), Make(depth + 1));
        }
        return Value(std::move(map));
      }
    }
  }

  // The same value in a JSON text that is not canonical: random whitespace,
  // members shuffled and preceded by a duplicate that loses, characters
  // escaped in every spelling the reader accepts.
  std::string Noisy(const Value& v) {
    std::string out = Space();
    NoisyValue(v, out);
    return out + Space();
  }

 private:
  std::string Space() {
    std::string s;
    for (int i = Int(0, 2); i > 0; --i) {
      s += " \t\n\r"[Int(0, 3)];
    }
    return s;
  }

  void Escape(std::string& out, char32_t r) {
    if (r >= 0x10000) {
      // Characters beyond U+FFFF need two escapes. For U+1F600 the remainder is 0xF600: its upper
      // bits, 0x3D, give d83d and its lower ten bits, 0x200, give DE00. One half is written in
      // lower case and the other in upper case, so the reader meets both.
      r -= 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04X}", 0xD800 + (r >> 10), 0xDC00 + (r & 0x3FF));
    } else {
      bool upper = Chance(50);
      out += upper ? fmt::format("\\u{:04X}", static_cast<uint32_t>(r))
                   : fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    }
  }

  void NoisyString(const std::string& s, std::string& out) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
      base::Rune r = base::DecodeRune(std::string_view(s).substr(i));
      std::string_view raw = std::string_view(s).substr(i, static_cast<size_t>(r.size));
      i += static_cast<size_t>(r.size);
      // Quotes, backslashes and control characters must be escaped for the text to be valid JSON.
      // Anything else is escaped in about three cases of ten, just to vary the spelling.
      if (r.rune == '"' || r.rune == '\\' || r.rune < 0x20 || Chance(30)) {
        if (r.rune == '/' && Chance(50)) {
          out += "\\/";
        } else if (r.rune == '\n' && Chance(50)) {
          out += "\\n";
        } else {
          Escape(out, r.rune);
        }
      } else {
        out += raw;
      }
    }
    out += '"';
  }

  void NoisyValue(const Value& v, std::string& out) {
    if (const auto* list = v.list_if()) {
      out += '[';
      out += Space();
      for (size_t i = 0; i < list->size(); ++i) {
        if (i > 0) {
          out += ',';
          out += Space();
        }
        NoisyValue((*list)[i], out);
        out += Space();
      }
      out += ']';
    } else if (const auto* map = v.map_if()) {
      std::vector<std::pair<std::string, const Value*>> members;
      for (const auto& [key, value] : *map) {
        members.emplace_back(key, &value);
      }
      // The order of members must not affect the result, because Canon sorts them again.
      std::shuffle(members.begin(), members.end(), rng_);
      // The losing duplicate is a float on purpose. If Canon kept it, or refused floats before
      // dropping repeated keys, the comparison with the clean output would fail.
      const Value loser = Value(Number{"1.5"});
      out += '{';
      out += Space();
      bool first = true;
      for (const auto& [key, value] : members) {
        // The loser comes before the real value under the same key, because the last one counts.
        const Value* tries[] = {Chance(20) ? &loser : nullptr, value};
        for (const Value* each : tries) {
          if (each == nullptr) {
            continue;
          }
          if (!first) {
            out += ',';
            out += Space();
          }
          first = false;
          NoisyString(key, out);
          out += Space();
          out += ':';
          out += Space();
          NoisyValue(*each, out);
          out += Space();
        }
      }
      out += '}';
    } else if (const auto* s = v.string_if()) {
      NoisyString(*s, out);
    } else if (const auto* number = v.number_if()) {
      // The digits are copied as they are, for a number has no second spelling that would still
      // give the same canonical text.
      out += number->text;
    } else {
      // Just null and the booleans are left, and these have a single spelling.
      out += *Marshal(v);
    }
  }

  std::mt19937 rng_;
};

TEST(Property, MarshalIsCanonicalAndReadsBack) {
  RandomJSON random(20240611);
  for (int i = 0; i < 3000; ++i) {
    Value v = random.Make(0);
    auto out = Marshal(v);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    SCOPED_TRACE(*out);
    // Marshal's output must be a fixed point of Canon, and below it must read back as an equal
    // Value.
    EXPECT_EQ(CanonOf(*out), *out);
    EXPECT_FALSE(Check(*out));
    auto back = Read(*out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);

    std::string noisy = random.Noisy(v);
    // However the value was spelt, the canonical bytes must be those Marshal made from the value
    // itself.
    EXPECT_EQ(CanonOf(noisy), *out) << noisy;

    if (const auto* map = v.map_if()) {
      for (const auto& [key, value] : *map) {
        const std::string* s = value.string_if();
        // Canonical text has no repeated keys, so Peek's first match is the value held in the map.
        // Members that are not strings must give nullopt.
        EXPECT_EQ(Peek(*out, key), s ? std::optional<std::string>(*s) : std::nullopt);
      }
    }
  }
}

// No clock is read here. The inputs are large enough that quadratic work would show as a very slow
// run.
TEST(Property, LargeInputsStayLinear) {
  std::string list = "[";
  std::string object = "{";
  for (int i = 0; i < 200000; ++i) {
    list += i ? "," : "";
    list += std::to_string(i);
    // The zeros keep the keys in byte order: k0000009 sorts before k0000010, whereas k9 would sort
    // after k10 and Check would refuse the object.
    object += fmt::format("{}\"k{:07}\":{}", i ? "," : "", i, i);
  }
  list += "]";
  object += "}";
  EXPECT_FALSE(Check(list));
  EXPECT_FALSE(Check(object));
  // A string of four mebibytes whose first and last bytes are then turned into the quotes.
  std::string big(4 << 20, 'x');
  big.front() = big.back() = '"';
  EXPECT_FALSE(Check(big));
}

}  // namespace
}  // namespace velt::canon
