// A JSON reader (RFC 8259) that keeps every number as its text.
//
// It behaves as a standard reader does: leading whitespace is skipped,
// escapes are decoded (a \uD8xx\uDCxx pair to one character, a lone
// surrogate escape to U+FFFD), each invalid UTF-8 byte inside a string becomes
// U+FFFD, a repeated key keeps its last value, raw control bytes inside
// strings are refused, lists and maps nest at most kMaxDepth deep. Syntax
// errors are kBadJSON, wrapped with the byte offset and what was wrong. The
// reader does not recurse: nesting is followed on the heap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "canon/value.h"

namespace velt::canon {

// Reads JSON values and tokens one after another from a text.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  size_t offset() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The next byte, or -1 at the end.
  int Next() const { return AtEnd() ? -1 : static_cast<unsigned char>(text_[pos_]); }

  void SkipSpace();
  // Skips whitespace, then consumes `c` if it is the next byte.
  bool Consume(char c);

  // Skips whitespace and reads one value into `out`; with a null `out` the
  // value is checked and skipped.
  base::Error ReadValue(Value* out);
  // Skips whitespace and reads one string into `out` (decoded bytes); with a
  // null `out` the string is checked and skipped.
  base::Error ReadString(std::string* out);

 private:
  // A list or map being read: the container so far and, in a map, the key
  // whose value comes next. Nesting is kept on the heap, not the stack.
  struct Open;
  base::Error ReadKey(Open& map, bool keep);
  base::Error ReadScalar(Value* out);
  base::Error ReadStringValue(Value* out);
  base::Error ReadNumber(Value* out);
  base::Error ReadLiteral(Value* out);
  base::Error ReadEscape(std::string* out);

  // A syntax error at the current offset.
  base::Error Fail(std::string_view what) const;
  // "unexpected end of input" at the end, else the byte at the current
  // offset as an invalid character met `context`.
  base::Error Unexpected(std::string_view context) const;
  // Lists and maps nested deeper than kMaxDepth.
  base::Error TooDeep() const;

  std::string_view text_;
  size_t pos_ = 0;
};

// Reads the one value at the start of `text` (after whitespace). `*end`, when
// given, receives the offset just past the value; what follows is not read.
base::Result<Value> Read(std::string_view text, size_t* end = nullptr);

}  // namespace velt::canon
