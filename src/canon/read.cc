/*
 * Parses one JSON value from the front of a text, either building a Value or, when given a null
 * target, only checking and skipping it. ReadValue drives the parse with a stack of open
 * containers and hands keys and scalars to the smaller methods, which all advance the shared
 * position `pos_`. Errors report that position, so each method must leave it on the offending byte
 * when it fails. Numbers are kept as text and floats are accepted; refusing them is left to the
 * callers.
 */
#include "canon/read.h"

#include <fmt/format.h>

#include <vector>

#include "base/bytes.h"
#include "base/utf8.h"
#include "canon/errors.h"

namespace velt::canon {

namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The four hexadecimal digits at the start of `s`, or -1.
int Hex4(std::string_view s) {
  // Fewer than four bytes left counts as a failure, and bytes after the fourth are ignored: 00e9
  // gives 0xE9 whatever follows.
  if (s.size() < 4) {
    return -1;
  }
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = base::HexDigit(s[i]);
    if (d < 0) {
      return -1;
    }
    v = v << 4 | d;
  }
  return v;
}

// A byte as an error message shows it: 'x' when printable ASCII.
std::string DescribeByte(unsigned char c) {
  // The quote gets a backslash so that it can be told from the quotes put around it.
  if (c == '\'') {
    return "'\\''";
  }
  if (c >= 0x20 && c < 0x7F) {
    return fmt::format("'{}'", static_cast<char>(c));
  }
  return fmt::format("byte 0x{:02x}", c);
}

}  // namespace

base::Error Reader::Fail(std::string_view what) const {
  return base::Wrapf(kBadJSON, "{} at offset {}: {}", pos_, what);
}

base::Error Reader::Unexpected(std::string_view context) const {
  // Must come first, since there is no byte at `pos_` to describe once the text has run out.
  if (AtEnd()) {
    return Fail("unexpected end of input");
  }
  return Fail(fmt::format("invalid character {} {}", DescribeByte(text_[pos_]), context));
}

void Reader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(static_cast<unsigned char>(text_[pos_]))) {
    ++pos_;
  }
}

bool Reader::Consume(char c) {
  // The space is skipped even when `c` is not found, so an error raised afterwards points at the
  // byte that stood in its place.
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

struct Reader::Open {
  Value container;  // a List or a Map; null when the value is only skipped
  std::string key;
  bool map;
};

// For [1,[2]] the outer list is opened, 1 is added and the comma leads to the next value. The
// inner list is opened, 2 is added and its bracket makes it `done`; it joins the outer list, whose
// own bracket ends the parse. `*out` is assigned only then, so a failure leaves it unchanged.
base::Error Reader::ReadValue(Value* out) {
  const bool keep = out != nullptr;
  std::vector<Open> open;
  Value done;  // the value just read
  for (;;) {
    SkipSpace();
    int c = Next();
    if (c == '[' || c == '{') {
      // Checked before the push, so 10000 containers may be open at once and the next one is
      // refused at its opening bracket.
      if (open.size() >= static_cast<size_t>(kMaxDepth)) {
        return TooDeep();
      }
      ++pos_;
      bool map = c == '{';
      // When skipping, a null stands in for the container. The stack is still needed to know which
      // closing bracket belongs to which level.
      Value empty = !keep ? Value() : map ? Value(Value::Map()) : Value(Value::List());
      open.push_back(Open{std::move(empty), {}, map});
      // An empty container closes here at once. This is the only place where a bracket may close
      // without a value before it, so [1,] fails when a value is looked for after the comma.
      if (!Consume(map ? '}' : ']')) {
        if (map) {
          VELT_TRY(ReadKey(open.back(), keep));
        }
        continue;  // to the first element or member value
      }
      done = std::move(open.back().container);
      open.pop_back();
    } else {
      VELT_TRY(ReadScalar(keep ? &done : nullptr));
    }
    // `done` is complete: add it to the innermost open container, closing
    // containers as long as their closing bracket follows.
    for (;;) {
      if (open.empty()) {
        if (keep) {
          *out = std::move(done);
        }
        // Returns right behind the value, without looking at what follows. Judging the rest is up
        // to the caller.
        return {};
      }
      Open& top = open.back();
      if (keep && top.map) {
        top.container.map_if()->insert_or_assign(std::move(top.key),
                                                 std::move(done));  // the last one counts
      } else if (keep) {
        top.container.list_if()->push_back(std::move(done));
      }
      if (Consume(',')) {
        if (top.map) {
          VELT_TRY(ReadKey(top, keep));
        }
        break;  // to the next element or member value
      }
      if (!Consume(top.map ? '}' : ']')) {
        return Unexpected(top.map ? "after object key:value pair" : "after array element");
      }
      done = std::move(top.container);
      open.pop_back();
    }
  }
}

base::Error Reader::ReadKey(Open& map, bool keep) {
  SkipSpace();
  if (Next() != '"') {
    return Unexpected("looking for beginning of object key string");
  }
  // The old key was moved from when its member was stored, so it has to be cleared before
  // ReadString appends to it.
  map.key.clear();
  VELT_TRY(ReadString(keep ? &map.key : nullptr));
  if (!Consume(':')) {
    return Unexpected("after object key");
  }
  return {};
}

base::Error Reader::ReadScalar(Value* out) {
  switch (Next()) {
    case '"':
      return ReadStringValue(out);
    case 't':
    case 'f':
    case 'n':
      return ReadLiteral(out);
    default:
      if (Next() == '-' || IsDigit(Next())) {
        return ReadNumber(out);
      }
      return Unexpected("looking for beginning of value");
  }
}

base::Error Reader::TooDeep() const {
  return Fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
}

base::Error Reader::ReadStringValue(Value* out) {
  if (out == nullptr) {
    return ReadString(nullptr);
  }
  std::string s;
  VELT_TRY(ReadString(&s));
  *out = Value(std::move(s));
  return {};
}

// With a null target the checks are the same and nothing is stored. Runs of plain ASCII are copied
// in one piece, and the loop stops only for a quote, a backslash, a control byte or a byte beyond
// ASCII.
base::Error Reader::ReadString(std::string* out) {
  SkipSpace();
  if (Next() != '"') {
    return Unexpected("looking for beginning of string");
  }
  ++pos_;
  const size_t n = text_.size();
  for (;;) {
    size_t start = pos_;
    while (pos_ < n) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
        break;
      }
      ++pos_;
    }
    if (out != nullptr) {
      out->append(text_.substr(start, pos_ - start));
    }
    if (pos_ >= n) {
      return Unexpected("in string literal");
    }
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    // A raw control byte, a newline included, is an error inside a string; it has to be written as
    // an escape. 0x7f is not among them and passes.
    if (c < 0x20) {
      return Unexpected("in string literal");
    }
    if (c == '\\') {
      VELT_TRY(ReadEscape(out));
      continue;
    }
    base::Rune r = base::DecodeRune(text_.substr(pos_));
    if (out != nullptr) {
      // A byte that cannot be decoded is replaced by U+FFFD and not reported. The size tells it
      // from a U+FFFD that really stands in the text, which takes three bytes and is copied as it
      // is.
      if (r.rune == base::kRuneError && r.size == 1) {
        base::AppendRune(*out, base::kRuneError);
      } else {
        out->append(text_.substr(pos_, r.size));
      }
    }
    pos_ += r.size;
  }
}

base::Error Reader::ReadEscape(std::string* out) {
  ++pos_;  // '\\'
  if (AtEnd()) {
    return Unexpected("in string escape code");
  }
  char e = text_[pos_];
  char plain;
  switch (e) {
    case '"':
    case '\\':
    case '/':
      plain = e;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      // `pos_` is on the u, so `pos_ + 1` is at most the length of the text, and substr gives an
      // empty view there and does not throw.
      int u = Hex4(text_.substr(pos_ + 1));
      if (u < 0) {
        // Point at the first byte that is not a hexadecimal digit.
        ++pos_;
        while (pos_ < text_.size() && base::HexDigit(text_[pos_]) >= 0) {
          ++pos_;
        }
        return Unexpected("in \\u hexadecimal character escape");
      }
      // Steps over the u and its four digits.
      pos_ += 5;
      auto r = static_cast<char32_t>(u);
      if (r >= 0xD800 && r < 0xE000) {
        // A high surrogate followed by an escaped low one is one character;
        // any other surrogate escape stands alone as U+FFFD.
        std::string_view rest = text_.substr(pos_);
        int lo = rest.size() >= 2 && rest[0] == '\\' && rest[1] == 'u' ? Hex4(rest.substr(2)) : -1;
        if (r < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) {
          r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
          pos_ += 6;
        } else {
          r = base::kRuneError;
        }
      }
      if (out != nullptr) {
        base::AppendRune(*out, r);
      }
      return {};
    }
    default:
      return Unexpected("in string escape code");
  }
  ++pos_;
  if (out != nullptr) {
    *out += plain;
  }
  return {};
}

// Takes the longest number at `pos_` and keeps its exact text, so -0 and 1.50 stay as they were
// typed. What follows is not judged here.
base::Error Reader::ReadNumber(Value* out) {
  const size_t start = pos_;
  if (Next() == '-') {
    ++pos_;
  }
  // A leading zero stands alone: for 01 the number ends after the 0, and the 1 is left for the
  // caller to refuse.
  if (Next() == '0') {
    ++pos_;
  } else if (IsDigit(Next())) {
    while (IsDigit(Next())) {
      ++pos_;
    }
  } else {
    return Unexpected("in numeric literal");
  }
  if (Next() == '.') {
    ++pos_;
    if (!IsDigit(Next())) {
      return Unexpected("after decimal point in numeric literal");
    }
    while (IsDigit(Next())) {
      ++pos_;
    }
  }
  if (Next() == 'e' || Next() == 'E') {
    ++pos_;
    if (Next() == '+' || Next() == '-') {
      ++pos_;
    }
    if (!IsDigit(Next())) {
      return Unexpected("in exponent of numeric literal");
    }
    while (IsDigit(Next())) {
      ++pos_;
    }
  }
  if (out != nullptr) {
    *out = Value(Number{std::string(text_.substr(start, pos_ - start))});
  }
  return {};
}

base::Error Reader::ReadLiteral(Value* out) {
  // ReadScalar calls this only for t, f or n, so the first letter settles the word.
  std::string_view word = Next() == 't' ? "true" : Next() == 'f' ? "false" : "null";
  for (char want : word) {
    // Stops at the first wrong letter: trux fails at the x, where an e was expected.
    if (Next() != static_cast<unsigned char>(want)) {
      return Unexpected(fmt::format("in literal {} (expecting '{}')", word, want));
    }
    ++pos_;
  }
  if (out != nullptr) {
    *out = word == "null" ? Value() : Value(word == "true");
  }
  return {};
}

// Succeeds even if more text follows the value: for "{} 1" the value is the empty map and `*end`
// becomes 2. A caller who needs the whole text to be one value must look at the rest. `*end` is
// not set on failure.
base::Result<Value> Read(std::string_view text, size_t* end) {
  Reader reader(text);
  base::Result<Value> value{Value()};
  VELT_TRY(reader.ReadValue(&*value));
  if (end != nullptr) {
    *end = reader.offset();
  }
  return value;
}

}  // namespace velt::canon
